// Operation table, command-word look-up, report kinds and label formatting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "model/calstruc.h"
#include "runtime/calerror.h"
#include "runtime/calname.h"
#include "runtime/calopt.h"
#include "runtime/calrep.h"
#include "runtime/stringma.h"
#include "support/quilm_state.h"

namespace {

// Fixture for the table, look-up and label tests; its label helper reads the globals rp_type,
// resol, bcad and sign, which the tests set before each call.
class CalnameTest : public QuilmTest {
 protected:
  // Formats x with sprint_date into a buffer of date_label_size, passing 0 for the three middle
  // arguments, and returns it as a string so whole labels can be compared.
  static std::string label(double x) {
    char buf[date_label_size];
    sprint_date(buf, x, 0, 0, 0, sizeof buf);
    return buf;
  }
};

// Checks that the table rows before the last hold every code from op_first_code to op_last_code
// once, that the name text is the code plus 180, and that help texts are the code plus 580 except
// for the two radiocarbon rows, which swap theirs.
TEST_F(CalnameTest, TableHoldsEveryCodeOnceWithRows53And54Swapped) {
  // Sized op_last_code + 1 so a code indexes its own counter directly; the slots below
  // op_first_code stay unused.
  int seen[op_last_code + 1] = {0};
  // op_table_rows - 1 leaves out the last row, which holds code 0 and text 0 and ends the table.
  for (int row = 0; row < op_table_rows - 1; ++row) {
    int op = op_table[row].code;
    ASSERT_GE(op, op_first_code);
    ASSERT_LE(op, op_last_code);
    ++seen[op];
    EXPECT_EQ(op_table[row].name_text, op + 180);
    // op_c14_f14c gets 660 and op_c14_bp gets 659; the next test confirms that the help of
    // op_c14_bp is the F14C help text.
    int help = op == op_c14_f14c ? 660 : (op == op_c14_bp ? 659 : op + 580);
    EXPECT_EQ(op_table[row].help_text, help);
    // op_row must return a pointer into op_table itself, the row found by the scan, and not a copy
    // of it.
    EXPECT_EQ(op_row(op), &op_table[row]);
  }
  // The streamed op names the failing code; a count of 0 means a code is missing and 2 means it
  // appears twice.
  for (int op = op_first_code; op <= op_last_code; ++op) EXPECT_EQ(seen[op], 1) << op;
  EXPECT_EQ(op_table[53].code, op_outlier_prior);
  EXPECT_EQ(op_table[54].code, op_outlier_model);
  // Row 86 is the terminating row that the loops above skip.
  EXPECT_EQ(op_table[86].code, 0);
  EXPECT_EQ(op_table[86].name_text, 0);
  // Codes just outside the range have no row, so op_row gives nullptr rather than reading past
  // either end.
  EXPECT_EQ(op_row(op_first_code - 1), nullptr);
  EXPECT_EQ(op_row(op_last_code + 1), nullptr);
}

// Traces name_op's rules: a leading "!" is a comment whatever follows, case is ignored, a start of
// three or more letters names the first row it begins, only the first 10 letters count, a few
// further words map to codes, and anything else is op_unknown.
TEST_F(CalnameTest, NameOpCases) {
  struct Case {
    const char* word;
    int op;
  } cases[] = {
      {"!", op_comment},
      {"!R_Date whatever", op_comment},
      {"R_Date", op_c14_bp},
      {"Boundary", op_boundary},
      {"N", op_normal},
      {"P", op_grid_distribution},
      {"T", op_student_t},
      {"U", op_uniform},
      {"Outlier", op_outlier_prior},
      {"Outlier_Model", op_outlier_model},
      {"bou", op_boundary},  // three-letter prefix
      {"pha", op_group},
      {"r_d", op_c14_bp},  // earlier R_ rows differ at the third letter
      {"bo", op_unknown},  // two letters are no prefix
      {"ph", op_unknown},
      {"Sigma_Boundary", op_boundary_gaussian},  // 14 letters: compared by "sigma_boun"
      {"Sigma_BoundaryXYZ", op_boundary_gaussian},
      {"Zero_BoundaryQQ", op_boundary_ramp},
      {"Density_AtXXXXXX", op_density_at},  // its first 10 letters are the whole name
      {"R_DATE", op_c14_bp},
      {"BOUNDARY", op_boundary},
      {"calendar", op_calendar_date},  // further words
      {"Calendar", op_calendar_date},
      {"c14_date", op_c14_bp},
      {"file_prior", op_file_distribution},
      {"cal_date", op_calendar_date},
      {"outlier_pr", op_outlier_prior},
      {"", op_unknown},
      {"sigma", op_boundary_gaussian},
      {"sigmaBP", op_unknown},
      {"calBP", op_unknown},
      {"AD", op_unknown},
      {"exit", op_unknown},
      {"Nonsense", op_unknown},
  };
  // The word is streamed so a failure shows which entry broke.
  for (const Case& c : cases) EXPECT_EQ(name_op(c.word), c.op) << "word '" << c.word << "'";
}

// The command keywords of the text table, by operation code from
// op_first_code on. Names in angle brackets belong to pseudo elements that no
// typed word reaches.
// clang-format off
const char* const keywords[] = {
    "Age",           "Before",        "<List>",        "Axis",          "Boundary",       // 21-25
    "<Expression>",  "C_Date",        "C_Combine",     "Combine",       "Comment",        // 26-30
    "Correl_Matrix", "Correlation",   "Covar_Matrix",  "C_Simulate",    "Curve",          // 31-35
    "Date",          "Delta_R",       "Phase",         "Difference",    "D_Sequence",     // 36-40
    "End",           "Error",         "Event",         "Exp",           "Factor",         // 41-45
    "Prior",         "First",         "Gap",           "KDE_Model",     "KDE_Plot",       // 46-50
    "Label",         "Last",          "Line",          "LnN",           "MCMC_Sample",    // 51-55
    "Mix_Curves",    "<Unknown>",     "N",             "Number",        "<Block>",        // 56-60
    "Offset",        "Options",       "Order",         "P",             "Depth_Label",    // 61-65
    "Pa_Date",       "Undated",       "Marker",        "Group",         "Plot",           // 66-70
    "Poisson",       "After",         "P_Sequence",    "Outlier_Model", "Outlier",        // 71-75
    "R_Simulate",    "Interval",      "R_Combine",     "R_F14C",        "R_Date",         // 76-80
    "Reservoir",     "<Posterior>",   "Sample",        "Sapwood",       "Sequence",       // 81-85
    "Note",          "Shift",         "Sigma_Boundary", "Sapwood_Model", "Span",         // 86-90
    "Start",         "Sum",           "T",             "TAQ",           "Tau_Boundary",   // 91-95
    "Th_Date",       "Undated_Event", "Top_Hat",       "TPQ",           "Transition",     // 96-100
    "U",             "U_Sequence",    "Density_At",    "V_Sequence",    "Reference",      // 101-105
    "Zero_Boundary",                                                                      // 106
};
// clang-format on
static_assert(sizeof keywords / sizeof *keywords == op_last_code - op_first_code + 1,
              "one keyword per operation code");

// Each char goes through unsigned char because std::tolower needs a value an unsigned char can
// hold or EOF, and a plain char above 127 would be negative.
std::string lower_case(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The code a typed word should give, read straight from the rules: its first
// 10 characters, in lower case, either equal a keyword or (3 characters or
// more) begin one; the first such row of the operation table wins.
int expected_code(const std::string& word) {
  // Only the word is cut to verb_chars; the keyword stays whole, so "Sigma_Boundary" becomes
  // "sigma_boun", a start of the full keyword.
  const std::string w = lower_case(word.substr(0, verb_chars));
  // Rows are scanned in table order, not code order, so when a start fits several keywords the row
  // that comes first wins.
  for (int row = 0; row < op_table_rows - 1; ++row) {
    // Keywords are stored by code, so the row's code minus op_first_code picks its entry.
    const std::string kw = lower_case(keywords[op_table[row].code - op_first_code]);
    // An exact match is taken at any length, so a keyword under three letters such as "N" or "P"
    // still resolves, while a shorter start of a longer keyword does not.
    if (kw == w || (w.size() >= 3 && kw.compare(0, w.size(), w) == 0)) return op_table[row].code;
  }
  return op_unknown;
}

// Checks the keyword list against the loaded text table and then runs every keyword, its upper and
// lower case forms, a lengthened form and each of its starts through name_op.
TEST_F(CalnameTest, EveryKeywordResolvesToItsOwnCode) {
  for (int op = op_first_code; op <= op_last_code; ++op) {
    const std::string kw = keywords[op - op_first_code];
    // The keyword for a code is the text at op + txt_op_name_base, so a table text that differs
    // from the list fails here.
    EXPECT_EQ(kw, quilm_string(op + txt_op_name_base)) << op;
    // Pseudo elements are written in angle brackets and are reached by no typed word, so they are
    // not looked up.
    if (kw[0] == '<') continue;
    std::string upper = kw;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const std::string& w : {kw, upper, lower_case(kw)}) EXPECT_EQ(name_op(w.c_str()), op) << w;
    // Only the first 10 characters count.
    if (kw.size() >= static_cast<size_t>(verb_chars)) {
      // Adding "_xyz" leaves the first 10 letters as they were, so a keyword of 10 letters or more
      // must still give its own code.
      EXPECT_EQ(name_op((kw + "_xyz").c_str()), op) << kw;
    }
    // Every shorter start of 3 or more characters names the first row it begins.
    for (size_t n = 3; n < kw.size() && n <= static_cast<size_t>(verb_chars); ++n) {
      const std::string start = kw.substr(0, n);
      // A start can belong to an earlier row than the keyword it came from, so it is checked
      // against expected_code, not against op.
      EXPECT_EQ(name_op(start.c_str()), expected_code(start)) << start;
    }
  }
  // "Plo" has three letters and so names a row, while "Pl" has two and names none.
  EXPECT_EQ(name_op("Plo"), op_container);
  EXPECT_EQ(name_op("Pl"), op_unknown);
}

// Value functions and evaluator words are no command words, except "sigma",
// which begins Sigma_Boundary (the curve's error is written "sigmaBP"). The
// evaluator takes "exp" as its function before any command word is looked up.
TEST_F(CalnameTest, ValueFunctionsAndEvaluatorWordsAreNotTaken) {
  // None of these value-function or evaluator words may resolve to an operation; "calbp" and "bp"
  // also show that the comparison ignores case.
  for (const char* w :
       {"AD",   "CE",        "BC",     "BCE",    "calBP",    "calbp", "BP",   "bp",    "sigmaBP",
        "F14C", "sigmaF14C", "rand",   "randsd", "randN",    "exit",  "var",  "param", "if",
        "else", "while",     "return", "break",  "continue", "abs",   "sqrt", "sin",   "asin",
        "cos",  "acos",      "tan",    "atan",   "log",      "log10", "ln"})
    EXPECT_EQ(name_op(w), op_unknown) << w;
  // "sigma" has five letters and begins Sigma_Boundary, so the prefix rule takes it.
  EXPECT_EQ(name_op("sigma"), op_boundary_gaussian);
  // "exp" begins the Exp keyword, so name_op does give op_exponential for it.
  EXPECT_EQ(name_op("exp"), op_exponential);
}

// With the string manager torn down and started afresh, the keyword texts are no longer there to
// compare against, so no word, synonym or single letter resolves.
TEST_F(CalnameTest, NameOpWithoutTableFindsNothing) {
  kill_string_manager();
  init_string_manager(text_table_size);
  for (const char* w : {"R_Date", "bou", "calendar", "c14_date", "N"})
    EXPECT_EQ(name_op(w), op_unknown) << w;
  // A word that starts with "!" is still a comment, so that rule does not depend on the text
  // table.
  EXPECT_EQ(name_op("!x"), op_comment);
}

// check_verb(row, word) gives 1 when the word matches that row's keyword under name_op's rules,
// and 0 for a start under three letters, for trailing letters or for a row outside the table.
TEST_F(CalnameTest, CheckVerbRules) {
  // Row 59 is checked by the next assertion, so a change to the table order fails there and not in
  // the cases that follow.
  int r_date = 59;  // row of R_Date
  ASSERT_EQ(op_table[r_date].code, op_c14_bp);
  EXPECT_EQ(check_verb(r_date, "r_date"), 1);
  EXPECT_EQ(check_verb(r_date, "r_d"), 1);
  EXPECT_EQ(check_verb(r_date, "r_"), 0);
  EXPECT_EQ(check_verb(r_date, "r_datex"), 0);
  EXPECT_EQ(check_verb(r_date, "r_date\n"), 1);    // a control character ends the word
  EXPECT_EQ(check_verb(r_date, "r_date\xc3"), 1);  // so does a byte above 127
  EXPECT_EQ(check_verb(-1, "r_date"), 0);
  // op_table_rows is one past the last valid row index, so it is rejected like -1.
  EXPECT_EQ(check_verb(op_table_rows, "r_date"), 0);
}

// op_name writes into a caller buffer of max_table_line + 1 bytes; p_op_name and p_op_help return
// strings, which are empty for any code without text.
TEST_F(CalnameTest, OperationNamesAndHelp) {
  char buf[max_table_line + 1];
  op_name(buf, op_comment);
  // The comment operation is written with a leading space.
  EXPECT_STREQ(buf, " !");
  op_name(buf, op_c14_bp);
  EXPECT_STREQ(buf, "R_Date");
  // 107 is one past the last code, so no text is found and the buffer is left empty.
  op_name(buf, 107);
  EXPECT_STREQ(buf, "");
  op_name(buf, 0);
  EXPECT_STREQ(buf, "");  // text 0
  EXPECT_STREQ(p_op_name(op_boundary), "Boundary");
  EXPECT_STREQ(p_op_help(op_c14_f14c), "Radiocarbon measurement as F14C");
  EXPECT_STREQ(p_op_help(op_c14_bp), quilm_string(op_c14_f14c + txt_op_help_base));
  // Code 5 lies below op_first_code and has no help text.
  EXPECT_STREQ(p_op_help(5), "");
  for (int op = op_first_code; op <= op_last_code; ++op) {
    EXPECT_STRNE(p_op_help(op), "") << op;
    // Each real operation must have its own help text, neither empty nor the "(...)" placeholder.
    EXPECT_STRNE(p_op_help(op), "(...)") << op;
  }
  op_id(buf, op_boundary_gaussian);
  EXPECT_STREQ(buf, "_Sigma");
}

// report_type gives a fixed kind for the listed codes; every other code is a model exactly when
// op_type puts it in the group class, and a number otherwise.
TEST_F(CalnameTest, ReportTypeFollowsTheTableAndTheGroupClass) {
  struct Case {
    int op, type;
  } cases[] = {{op_axis, time_none},
               {op_outlier_prior, time_none},
               {op_c14_bp, time_date},
               {op_calendar_date, time_date},
               {op_date_no_distribution_97, time_date},
               {op_minus, time_number},
               {op_transition, time_number},
               {op_outlier_model, time_interval},
               {op_order, time_order},
               {op_correlation, time_correlation},
               {op_curve, time_curve},
               {op_group, time_model},
               {op_sap_model, time_model},
               {op_group_precedes_children, time_model},
               {op_ordered_gaussian_gap, time_model},
               {op_boundary, time_number},
               {op_expression, time_number},
               {op_unknown, time_number},
               {op_none, time_number},
               {107, time_number}};
  // Codes with no row (op_unknown, op_none, 107) fall back to time_number.
  for (const Case& c : cases) EXPECT_EQ(report_type(c.op), c.type) << c.op;
  // Codes outside the fixed lists: models exactly for the group class.
  const int fixed[] = {op_axis,
                       op_comment,
                       op_report_only_65,
                       op_report_only_68,
                       op_outlier_prior,
                       op_calendar_date,
                       op_calendar_weighted_mean,
                       op_calendar_date_simulated,
                       op_pa231_th230,
                       op_date_no_distribution_67,
                       op_c14_simulated,
                       op_c14_weighted_mean,
                       op_c14_f14c,
                       op_c14_bp,
                       op_sap,
                       op_th230_u234,
                       op_date_no_distribution_97,
                       op_minus,
                       op_gap,
                       op_kde_model,
                       op_kde_plot,
                       op_interval,
                       op_span,
                       op_sum,
                       op_transition,
                       op_outlier_model,
                       op_correlation_matrix,
                       op_covariance_matrix,
                       op_order,
                       op_correlation,
                       op_curve,
                       op_value_list,
                       op_group,
                       op_report_only_51,
                       op_report_only_53,
                       op_value_block,
                       op_sap_model};
  for (int op = op_first_code; op <= op_last_code; ++op) {
    bool listed = false;
    for (int f : fixed) listed = listed || f == op;
    if (listed) continue;
    // For a code left out of the list, report_type must follow op_type alone.
    EXPECT_EQ(report_type(op), op_type(op) == optype_group ? time_model : time_number) << op;
  }
  // report_type_name gives text only for some kinds: 1 and 8 are named, while 7 and 0 give an
  // empty string.
  EXPECT_STREQ(report_type_name(1), "date");
  EXPECT_STREQ(report_type_name(8), "model");
  EXPECT_STREQ(report_type_name(7), "");
  EXPECT_STREQ(report_type_name(0), "");
}

// Each predicate must hold for exactly the codes listed with it and for no other code.
TEST_F(CalnameTest, PredicatesHoldForExactlyTheirOperations) {
  struct Case {
    const char* what;
    bool (*holds)(int op);
    std::vector<int> ops;
  } cases[] = {
      {"ordered",
       op_is_ordered,
       {op_ordered_pressure, op_ordered_group, op_ordered_deposition, op_ordered_gaussian_gap}},
      {"refuses gap",
       op_refuses_gap,
       {op_group_precedes_children, op_correlation_matrix, op_covariance_matrix, op_kde_model,
        op_kde_plot, op_mcmc_sample, op_order, op_group_unshifted, op_container,
        op_group_follows_children, op_sum, op_group_precedes_children_alias,
        op_group_follows_children_alias}},
      {"group summary",
       op_is_group_summary,
       {op_end, op_first, op_last, op_interval, op_span, op_start, op_transition}},
      {"boundary part", op_is_boundary_part, {op_end, op_start, op_transition}},
      {"radiocarbon",
       op_is_radiocarbon,
       {op_c14_simulated, op_c14_weighted_mean, op_c14_f14c, op_c14_bp}},
      {"numbers children",
       op_numbers_children,
       {op_boundary, op_expression, op_likelihood_product, op_likelihood_product_shifted, op_first,
        op_last, op_grid_distribution}},
      {"named setting", op_is_named_setting, {op_curve, op_curve_offset, op_sap_model}},
      {"value first",
       op_takes_value_first,
       {op_year_minus, op_as_date, op_as_number, op_random_sample, op_density_at}},
      {"duration", op_is_duration, {op_interval, op_span, op_transition}},
      {"holds no value",
       op_holds_no_value,
       {op_correlation_matrix, op_covariance_matrix, op_kde_model, op_kde_plot, op_mcmc_sample,
        op_order, op_outlier_model, op_sum}},
      {"needs sampling",
       op_needs_sampling,
       {op_correlation_matrix, op_covariance_matrix, op_curve_offset, op_kde_model, op_kde_plot,
        op_mcmc_sample, op_curve_mix, op_order, op_outlier_model, op_ordered_gaussian_gap}},
      {"pools members", op_pools_members, {op_kde_model, op_kde_plot, op_sum}},
      {"boundary",
       op_is_boundary,
       {op_boundary, op_boundary_gaussian, op_boundary_exponential, op_boundary_ramp}},
  };
  // The scan starts at 0 and runs one past op_last_code, so codes with no row must also give
  // false.
  for (const Case& c : cases)
    for (int op = 0; op <= op_last_code + 1; ++op) {
      const bool listed = std::find(c.ops.begin(), c.ops.end(), op) != c.ops.end();
      EXPECT_EQ(c.holds(op), listed) << c.what << " " << op;
    }
  // The weighted means: what each averages and what each takes.
  EXPECT_TRUE(op_is_mean_member(op_calendar_weighted_mean, op_calendar_date_simulated));
  EXPECT_FALSE(op_is_mean_member(op_calendar_weighted_mean, op_c14_bp));
  EXPECT_TRUE(op_is_mean_member(op_c14_weighted_mean, op_c14_f14c));
  EXPECT_FALSE(op_is_mean_member(op_group, op_c14_bp));
  EXPECT_TRUE(op_accepted_in_mean(op_calendar_weighted_mean, op_multiplier));
  EXPECT_FALSE(op_accepted_in_mean(op_c14_weighted_mean, op_multiplier));
  EXPECT_TRUE(op_accepted_in_mean(op_c14_weighted_mean, op_outlier_prior));
  // A normal prior is not taken inside a radiocarbon weighted mean, while an outlier prior is.
  EXPECT_FALSE(op_accepted_in_mean(op_c14_weighted_mean, op_normal));
}

// What must hold between the columns of a row.
TEST_F(CalnameTest, TheColumnsOfEachRowAgree) {
  for (int r = 0; r < op_table_rows - 1; ++r) {
    const OpRow& row = op_table[r];
    // Each failure is tagged with the row's code, as the loop body has no streamed messages.
    SCOPED_TRACE(row.code);
    const int used = row.used_arguments;
    // Every call that makes an element of the model has its arguments checked.
    if (row.cls == optype_item || row.cls == optype_pair || row.cls == optype_group ||
        row.cls == optype_boundary) {
      EXPECT_GE(used, 0);
    }
    // op_arguments_unchecked is the lowest value used_arguments may hold; the accessor below
    // returns it for a code with no row.
    EXPECT_GE(used, op_arguments_unchecked);
    // Only an item requires numbers, and only among the arguments it uses.
    if (row.required_numbers > 0) {
      EXPECT_EQ(row.cls, optype_item);
      EXPECT_LE(row.required_numbers, used);
    }
    EXPECT_GE(row.required_numbers, 0);
    // A single operand is the one argument used.
    if (row.flags & opf_single_operand) {
      EXPECT_EQ(used, 1);
    }
    // What holds no value is a setting or a group that no order takes (it
    // refuses a gap); it is never dated.
    if (row.flags & opf_holds_no_value) {
      EXPECT_TRUE(row.cls == optype_setting ||
                  (row.cls == optype_group && (row.flags & opf_refuses_gap)));
      EXPECT_NE(row.report, time_date);
    }
    // What needs sampling is a group, a setting or a pair: an item, a derived
    // quantity or a boundary is sampled only for the groups and orders
    // around it.
    if (row.flags & opf_needs_sampling) {
      // So no item, derived quantity or boundary row may carry opf_needs_sampling.
      EXPECT_TRUE(row.cls == optype_group || row.cls == optype_setting || row.cls == optype_pair);
    }
    // The sampler's model holds an element (op_is_modelled: of the groups
    // those that hold no value, of the settings those that need sampling)
    // for what holds no value, whose work is done on the samples, and for
    // what needs sampling, except an ordered group, whose members are what
    // is sampled.
    if (row.flags & opf_holds_no_value) {
      EXPECT_TRUE(op_is_modelled(row.code));
    }
    // An ordered group is exempt because its members, not the group, are what is sampled.
    if ((row.flags & opf_needs_sampling) && !(row.flags & opf_ordered)) {
      EXPECT_TRUE(op_is_modelled(row.code));
    }
    // What pools its members is a group that holds no value: its result is
    // the members' distributions, recorded from their samples.
    if (row.flags & opf_pools_members) {
      EXPECT_EQ(row.cls, optype_group);
      EXPECT_TRUE(row.flags & opf_holds_no_value);
    }
  }
  // op_none is not in the table, so it has no element in the sampler's model.
  EXPECT_FALSE(op_is_modelled(op_none));
  EXPECT_EQ(op_used_arguments(op_first_code - 1), op_arguments_unchecked);
  // A code past the end requires no numbers rather than reading a row that does not exist.
  EXPECT_EQ(op_required_numbers(op_last_code + 1), 0);
}

// Traces sprint_date through the globals: resol 5 rounds to whole years and resol 1 keeps one
// decimal, bcad 0 counts back from 1950.5 with the BP suffix, sign 1 drops the suffix, and an
// interval is a plain number whatever bcad holds.
TEST_F(CalnameTest, DateLabels) {
  const std::string ad = quilm_string(txt_suffix_ad), bc = quilm_string(txt_suffix_bc),
                    bp = quilm_string(txt_suffix_bp);
  rp_type = time_date;
  resol = 5;
  EXPECT_EQ(label(1950.5), "1950" + ad);
  // At resol 5, 0.5 is shown as "1" with the BC suffix; at resol 1 it is "0.5" with the BC suffix.
  EXPECT_EQ(label(0.5), "1" + bc);
  resol = 1;
  EXPECT_EQ(label(1950.5), "1950.5" + ad);
  EXPECT_EQ(label(0.5), "0.5" + bc);
  resol = 5;
  bcad = 0;
  // With bcad 0, 1950.5 is the zero of the scale, so it is shown as "0" with the BP suffix.
  EXPECT_EQ(label(1950.5), "0" + bp);
  sign = 1;
  EXPECT_EQ(label(1950.5), "0");
  sign = 0;
  bcad = 1;
  rp_type = time_interval;
  EXPECT_EQ(label(120), "120");
  bcad = 0;
  EXPECT_EQ(label(120), "120");
}

// Feeds huge, undefined, NaN and infinite values at both resolutions and checks that sprint_date,
// prdate and report_date never write past their buffers or spell out "nan" or "inf".
TEST_F(CalnameTest, LabelsStayWithinTheirBuffers) {
  rp_type = time_date;
  for (double r : {5.0, 1.0}) {
    resol = r;
    for (double x :
         {1e50, -1e50, undefined_value, -undefined_value, 1e300, double(NAN), double(INFINITY)}) {
      std::string l = label(x);
      EXPECT_LE(l.size(), static_cast<size_t>(date_label_size - 1)) << x;
      const char* p = prdate(x);
      EXPECT_LT(std::strlen(p), static_cast<size_t>(prdate_size)) << x;
      // The search is case-sensitive, so the "NaN" that prdate gives for NaN passes this check.
      EXPECT_EQ(std::string(p).find("nan"), std::string::npos);
      EXPECT_EQ(std::string(p).find("inf"), std::string::npos);
    }
  }
  resol = 5;
  // A value too long for the buffer is written in exponent form, so digits are never dropped from
  // its end.
  EXPECT_STREQ(prdate(1e50), "1e+50");  // never a number cut short
  EXPECT_STREQ(prdate(NAN), "NaN");
  // The report line gets a bounded label too.
  reset_report_state();
  // output is set to nullptr before report_date is called, and only the text left in rptline is
  // checked.
  output = nullptr;
  report_date(undefined_value);
  EXPECT_LE(std::strlen(rptline), static_cast<size_t>(date_label_size - 1));
}

// prdate returns pointers into three buffers in turn, so a result stays valid for two further
// calls and the fourth call writes over the first buffer.
TEST_F(CalnameTest, PrdateRotatesThreeBuffers) {
  resol = 1;
  const char* a = prdate(1);
  const char* b = prdate(2);
  const char* c = prdate(3);
  EXPECT_STREQ(a, "1");
  EXPECT_STREQ(b, "2");
  EXPECT_STREQ(c, "3");
  const char* d = prdate(4);
  EXPECT_EQ(a, d);
  EXPECT_STREQ(b, "2");
  resol = 5;
  // With resol 5, 1000.4 is rounded to the whole year 1000.
  EXPECT_STREQ(prdate(1000.4), "1000");
}

// make_label writes the value and then its errors: equal errors as the plus-minus text and one
// number, unequal ones as "+plus-minus"; a value of 0 is left out.
TEST_F(CalnameTest, ValueLabels) {
  const std::string pm = quilm_string(txt_plusminus);
  char buf[label_size];
  struct Case {
    double x, plus, minus;
    std::string want;
  } cases[] = {{3000, 0, 0, "3000"},
               {3000, 30, 30, "3000" + pm + "30"},
               {0, 5, 5, pm + "5"},
               {3000, 20, 30, "3000+20-30"},
               {0, 20, 30, "+20-30"}};
  for (const Case& c : cases) {
    make_label(buf, c.x, c.plus, c.minus);
    EXPECT_EQ(buf, c.want);
  }
  // The fifth argument bounds the buffer, so the label of huge numbers fits in 9 characters plus
  // the terminator.
  make_label(buf, 1e50, 1e50, 2e50, 10);
  EXPECT_LE(std::strlen(buf), 9u);
  make_valuelabel(buf, 0, 0, 0);
  EXPECT_STREQ(buf, "");
  // make_valuelabel prints the value with its unequal errors as 1.5+0.25-0.5, with no rounding to
  // whole numbers.
  make_valuelabel(buf, 1.5, 0.25, 0.5);
  EXPECT_STREQ(buf, "1.5+0.25-0.5");
  make_4label(buf, 1.5, 0, 2, 0);
  EXPECT_STREQ(buf, "1.5 2");
  // The size counts the terminator, so a size of 3 keeps only two characters of "abc".
  name_label(buf, "abc", 3);
  EXPECT_STREQ(buf, "ab");
}

// The conversions return their input with bcad at 1, while offsdate with bcad 0 gives 1950.5 -
// 1000 = 950.5; scdate and scerr read a number or a "%" percentage and return -32767 for text they
// cannot read.
TEST_F(CalnameTest, DateConversionsAndScans) {
  EXPECT_EQ(wrdate(12.5), 12.5);
  EXPECT_EQ(wrerr(3, 12.5), 3);
  EXPECT_EQ(rddate(-4), -4);
  EXPECT_EQ(rderr(2, 1), 2);
  EXPECT_EQ(index_date(7), 7);
  EXPECT_EQ(date_index(7), 7);
  EXPECT_EQ(offsdate(1000), 1000);
  bcad = 0;
  EXPECT_EQ(offsdate(1000), 950.5);
  bcad = 1;
  // "%50" is read as -8033 times the natural log of 50/100, about 5568.
  EXPECT_NEAR(scdate("%50"), -8033 * std::log(0.5), 1e-9);
  EXPECT_EQ(scdate("-12"), -12);
  EXPECT_EQ(scdate("3000"), 3000);
  EXPECT_EQ(scdate("abc"), -32767);
  EXPECT_EQ(scdate("-x"), -32767);
  // A percentage of 0 or below has no logarithm, so it is rejected with -32767.
  EXPECT_EQ(scdate("%-5"), -32767);
  EXPECT_EQ(scdate("%0"), -32767);
  // scerr reads "%1" as 8033 × 1/100 = 80.33.
  EXPECT_NEAR(scerr("%1", 0), 80.33, 1e-12);
  EXPECT_EQ(scerr("25", 0), 25);
  EXPECT_EQ(scerr("x", 0), -32767);
  sd[1] = 1;
  sd[2] = 0;
  sd[3] = 0;
  // Only sd[1] set gives 0, and setting sd[3] as well gives 1.
  EXPECT_EQ(mult_ranges(), 0);
  sd[3] = 1;
  EXPECT_EQ(mult_ranges(), 1);
}

// make_no multiplies the total by 36 and adds a digit, 'A' being 10, so "A1" gives 361; make_char
// takes the last digit back off, '1' first and then 'A'.
TEST_F(CalnameTest, Base36Digits) {
  double acc = 0;
  make_no(&acc, 'A');
  make_no(&acc, '1');
  EXPECT_EQ(acc, 10 * 36 + 1);
  EXPECT_EQ(make_char(&acc), '1');
  EXPECT_EQ(make_char(&acc), 'A');
  acc = 0;
  // A character that is not a digit leaves the total at 0.
  make_no(&acc, '#');  // adds nothing
  EXPECT_EQ(acc, 0);
}

}  // namespace
