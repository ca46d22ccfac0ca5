// The text table: every message, keyword, file name and report phrase is a
// numbered text read at start-up from "calstr.h".
#pragma once

#include <cstddef>

#include "runtime/quilm.h"  // text_table_size, max_table_line

// ---------------------------------------------------------------------------
// Numbers of the texts the program looks up, named once here. The numbers are
// fixed by the table file; the texts themselves may be edited there. A number
// whose text is no longer looked up leaves the table and is not given again.
//
// Operation names and descriptions are not listed one by one: the name of
// operation op is text op + txt_op_name_base, its description text
// op + txt_op_help_base (runtime/calname.cpp builds its table from them).
// ---------------------------------------------------------------------------

// Statistics and sampler lines, work-file messages.
constexpr int txt_xtest = 57;            // "X2-Test:" heading of a chi-square test
constexpr int txt_likelihood = 58;       // "Likelihood" percentage of a combination
constexpr int txt_agreement = 59;        // "Agreement" index line
constexpr int txt_work_done = 70;        // "work.done=" progress entry of the work file
constexpr int txt_mcmc_target = 72;      // "MCMC target iterations" comment line
constexpr int txt_mcmc_accepted = 73;    // "MCMC accepted iterations" comment line
constexpr int txt_work_sum = 76;         // work-file message while summing two distributions
constexpr int txt_work_difference = 77;  // work-file message while subtracting one
constexpr int txt_no_text = 99;          // "(no text)": a non-text value asked for as text

// Sampler reports and progress.
constexpr int txt_overall_agreement = 61;   // "Overall agreement" line of the model
constexpr int txt_model_agreement = 62;     // "Model agreement" line of the model
constexpr int txt_role_shift = 63;          // "shift": role of an outlier model's shift element
constexpr int txt_role_scale = 64;          // "scale": role of an outlier model's scale element
constexpr int txt_of = 65;                  // "of", between a count done and the count planned
constexpr int txt_work_mcmc = 66;           // work-file level of a sampler run
constexpr int txt_work_convergence = 71;    // "work.convergence=" progress entry
constexpr int txt_context_overall = 86;     // context of a poor overall agreement
constexpr int txt_probability = 87;         // "Probability" of a questioned element
constexpr int txt_context_model = 89;       // context of a poor model agreement
constexpr int txt_work_status = 94;         // "work.status=" progress entry
constexpr int txt_work_accepted = 95;       // "work.accepted=" progress entry

// Pieces of report lines, labels and dates.
constexpr int txt_after_op = 101;       // after the operation name of an item
constexpr int txt_after_name = 102;     // after the item's own name
constexpr int txt_label_sep = 103;      // ": " between a label and its value
constexpr int txt_plusminus = 104;      // "+/-" between a value and its error
constexpr int txt_suffix_bp = 105;      // " BP" after a date
constexpr int txt_suffix_plain = 106;   // suffix of a date shown without era
constexpr int txt_suffix_bc = 107;      // " BC" after a date
constexpr int txt_suffix_ad = 108;      // " AD" after a date
constexpr int txt_levels_follow = 109;  // before the range levels when there are several
constexpr int txt_single_level = 110;   // before the range level when there is one
constexpr int txt_level_head = 111;     // indent of a level line and of a label line
constexpr int txt_level_percent = 112;  // "% probability" after a level
constexpr int txt_level_sigma = 113;    // " sigma" after a level in sigmas
constexpr int txt_range_start = 114;    // indent of a range line
constexpr int txt_prob_open = 115;      // " (" before a range's probability
constexpr int txt_prob_close = 116;     // ") " after a range's probability
constexpr int txt_whole_range = 117;    // " to " between the ends of a range
constexpr int txt_open_end = 118;       // "..." for a range end outside the grid
constexpr int txt_range_sep = 119;      // after a range that is followed by another
constexpr int txt_range_last = 120;     // after the last range
constexpr int txt_dist_end = 121;       // after a distribution's ranges
constexpr int txt_column_sep = 122;     // "," between summary-file columns
constexpr int txt_record_sep = 123;     // end of a summary-file record

// Help lines of the switches, and notes of the reference line.
constexpr int txt_help_iterations = 124;        // f switch: iterations in thousands
constexpr int txt_help_curve_cells = 125;       // l switch: cells of the curve grid
constexpr int txt_help_convergence_data = 126;  // o switch: last sampled values written
constexpr int txt_help_uniform_span = 127;      // u switch: uniform span prior
constexpr int txt_help_bp = 130;          // b switch: dates BP or BC/AD
constexpr int txt_help_terse = 131;       // t switch: terse output
constexpr int txt_help_language = 132;    // m switch: command language
constexpr int txt_help_sd1 = 133;         // s switch, level 1 (levels 2 and 3 follow it)
constexpr int txt_help_whole = 136;       // h switch: ranges widened to whole cells
constexpr int txt_help_probrange = 137;   // p switch: highest-probability ranges
constexpr int txt_help_round = 138;       // n switch: range ends rounded
constexpr int txt_help_roundby = 139;     // y switch: rounding step
constexpr int txt_help_sign = 140;        // g switch: signs on dates
constexpr int txt_help_repdist = 141;     // d switch: distributions in the result file
constexpr int txt_help_append = 142;      // a switch: log appended to a file
constexpr int txt_help_write = 143;       // w switch: log written to a file
constexpr int txt_help_read = 144;        // r switch: model read from a file
constexpr int txt_help_curve = 145;       // c switch: calibration curve file (its value shown)
constexpr int txt_help_rplot = 146;       // v switch: plot data for R
constexpr int txt_help_resolution = 147;  // i switch: resolution in years
constexpr int txt_help_cubic = 148;       // q switch: cubic interpolation
constexpr int txt_ref_no_uspan = 149;     // reference note: no uniform span prior
constexpr int txt_ref_linear = 150;       // reference note: linear interpolation
constexpr int txt_ref_floor = 153;        // reference note: intercept ranges
constexpr int txt_ref_whole = 154;        // reference note: whole-cell ranges
constexpr int txt_ref_resolution = 155;   // reference note: "r" before the resolution

// Bases of the operation texts (see above).
constexpr int txt_op_name_base = 180;  // op + 180: the operation's command word
constexpr int txt_op_help_base = 580;  // op + 580: the operation's description

// Prefixes of messages, by level.
constexpr int txt_prefix_comment = 350;  // "Note: "
constexpr int txt_prefix_warning = 351;  // "Warning! "
constexpr int txt_prefix_fatal = 352;    // "Fatal error! "

// Start-up messages.
constexpr int txt_workfile_found = 356;    // an earlier run's work file is present
constexpr int txt_workfile_deleted = 357;  // ... and has been deleted
constexpr int txt_input_unreadable = 358;  // the model file cannot be opened
constexpr int txt_read_unreadable = 359;   // the r switch's file cannot be opened
constexpr int txt_output_is_input = 360;   // an output would overwrite an input or another output
constexpr int txt_option_too_long = 361;   // options-file word too long, ignored
constexpr int txt_name_too_long = 362;     // file name too long
constexpr int txt_not_regular_file = 363;  // a directory, device or pipe named as a file to read
constexpr int txt_cannot_write = 364;      // an output file cannot be opened for writing
constexpr int txt_write_failed = 365;      // an output file not written completely
constexpr int txt_unknown_switch = 301;    // a switch letter the program does not know
constexpr int txt_help_usage = 302;        // how to run a model, after the option listing
constexpr int txt_two_models = 318;        // a second model file on the command line
constexpr int txt_help_rules = 319;        // how a switch is typed, and where switches come from
constexpr int txt_workfile_not_file = 320;  // the work file's name taken by a folder or the like
constexpr int txt_workfile_in_use = 315;    // the work file is held by a run in progress
constexpr int txt_run_stopped_in = 308;     // a signal cut the statement at a line short
constexpr int txt_run_stopped_before = 309;   // a signal stopped the run before a line
constexpr int txt_help_block_and_stop = 321;  // the options block, and how to stop a run
constexpr int txt_help_on = 322;           // a probability level that is written
constexpr int txt_help_off = 323;          // a probability level that is not written
// The line on standard error that ends a run whose log got warnings:
// "<n> <text 410 or 413> <where>".
constexpr int txt_run_warning_one = 410;  // "warning: see", after a count of 1
constexpr int txt_run_warnings = 413;     // "warnings: see", after any other count
constexpr int txt_run_log_stdout = 421;   // where the log is when it is standard output

// Files and calibration curves.
constexpr int txt_file_not_found = 372;      // "File not found"
constexpr int txt_no_memory_curve = 373;     // no memory for the calibration curve
constexpr int txt_no_memory_work = 374;      // no memory for the calibration work arrays
constexpr int txt_no_memory = 447;           // no memory: the run stops
constexpr int txt_curve_rows_dropped = 375;  // curve rows dropped while reading
constexpr int txt_outside_curve = 376;       // measurement outside the curve's range
constexpr int txt_curve_edge = 377;          // likelihood cut off at the curve's edge
constexpr int txt_curve_not_spanned = 378;   // the curve does not span the measured age
constexpr int txt_curve_unusable = 366;      // a curve file without a usable row
constexpr int txt_curve_unloaded = 303;      // a date not calibrated: its curve is not loaded
constexpr int txt_startup_curve = 304;       // the start-up curve cannot be loaded: run stopped
constexpr int txt_curve_case_clash = 408;    // two curve files match the name only in letter case

// Model structure.
constexpr int txt_not_accepted = 379;          // element not accepted here
constexpr int txt_inside = 380;                // "inside", between an element and its parent
constexpr int txt_gap_error_set = 381;         // "gap error set to"
constexpr int txt_gap_error = 382;             // gap error not allowed or too small
constexpr int txt_negative_error = 383;        // negative error or resolution: made positive
constexpr int txt_pair_name = 385;             // name of an element referred to not found (and left out)
constexpr int txt_duplicate_name = 386;        // two elements have the same name
constexpr int txt_second_multiplier = 414;     // multiplier given twice
constexpr int txt_no_boundaries = 425;         // ordering constraints without boundaries
constexpr int txt_model_list_full = 426;       // a model list is full: statement not sampled
constexpr int txt_curve_child = 427;           // Curve takes only offsets, with a file name
constexpr int txt_options_inside = 428;        // Options not a statement of its own
constexpr int txt_unknown_command = 435;       // "Unknown command"
constexpr int txt_element_table_full = 436;    // too many elements in the run
constexpr int txt_mean_member_left_out = 367;  // a weighted mean's member without a usable error
constexpr int txt_mean_nothing_left = 368;     // a weighted mean with no member left
constexpr int txt_unresolved_reference = 369;  // a name that finds no element or property
constexpr int txt_refers_to_itself = 370;      // a reference or pair naming its own element
constexpr int txt_pair_not_distribution = 329; // a difference's or shift's third argument that is no element
constexpr int txt_param_not_number = 371;      // an item's numeric parameter that is no number
constexpr int txt_param_missing = 324;         // an item given fewer values than it needs
constexpr int txt_call_not_made = 399;         // a call with a part that has no value or was skipped
constexpr int txt_block_left_out = 312;        // "left out with it, from its block", before names
constexpr int txt_outlier_name = 313;          // an outlier model named by an item not found
constexpr int txt_value_loop = 325;            // derived elements in a loop: left out of the model
constexpr int txt_value_missing = 326;         // an element using one without a value: left out
constexpr int txt_value_text = 346;            // a text where a value belongs: left out
constexpr int txt_value_none = 347;            // a sample or derived item given nothing: left out
constexpr int txt_kernel_too_few = 293;        // a kernel model of under two dates: left out

// The sampler's model and run.
constexpr int txt_matrix_too_large = 393;      // too many parameters for a matrix
constexpr int txt_sort_failed = 429;           // no state satisfies the constraints
constexpr int txt_model_invalid = 430;         // model element or structure not valid here
constexpr int txt_parameters_replaced = 431;   // parameters already set: replaced
constexpr int txt_no_outlier_model = 432;      // outlier model not found: the default is used
constexpr int txt_outlier_model_time_member = 290;  // a type-t model for an R_Combine member
constexpr int txt_value_undefined = 433;       // element without a defined value
constexpr int txt_constraint_failed = 434;     // ordering constraint not satisfied
constexpr int txt_nothing_recorded = 417;      // a sampler run that recorded no state
constexpr int txt_poor_convergence = 448;      // a sampler run that ended below 95% convergence
constexpr int txt_sampling_interrupted = 449;  // a sampler run cut short by the work file's deletion
constexpr int txt_offset_on_grid = 330;        // an offset error narrower than its wide distribution's cells
constexpr int txt_depth_missing = 331;         // a depth model's member without a depth
constexpr int txt_depth_against_order = 332;   // depths that run against the members' order
constexpr int txt_depth_after = 333;           // "written after", between two members
constexpr int txt_sequence_oldest_first = 334; // failed constraints in a Sequence: oldest first
constexpr int txt_phase_empty = 335;           // a phase with nothing to date in an ordered group
constexpr int txt_grid_coarsened = 419;        // a posterior grid made coarser to fit its cells
constexpr int txt_out_of_range = 420;          // a parameter taken at the nearest allowed value

// The command language.
constexpr int txt_eval_too_deep = 387;       // expression nested too deeply or self-referring
constexpr int txt_eval_stray_closer = 388;   // closing bracket without its opening bracket
constexpr int txt_eval_unfinished = 389;     // statement unfinished at the end of the input
constexpr int txt_eval_buffer_full = 390;    // command text too long
constexpr int txt_eval_too_many_vars = 391;  // too many variables
constexpr int txt_eval_not_finite = 392;     // calculation gives no finite number
constexpr int txt_eval_text_cut = 394;       // text value cut to its limit
constexpr int txt_eval_code_loop = 395;      // variable refers to itself
constexpr int txt_eval_bad_string = 396;     // quoted text not closed or too long
constexpr int txt_eval_name_cut = 397;       // name cut to its limit
constexpr int txt_eval_loop_stopped = 398;   // loop stopped: the work file is missing
constexpr int txt_model_nul_byte = 400;      // a NUL byte in the model (detail: its line)
constexpr int txt_model_utf16 = 401;         // a model that starts with a UTF-16 byte-order mark
constexpr int txt_bad_resolution = 437;      // Resolution option not a number above 0
constexpr int txt_bad_iterations = 438;      // kIterations option out of range
constexpr int txt_option_kind = 439;         // option given a value of the wrong kind
constexpr int txt_option_not_value = 314;    // option given a name that is no value (False)
constexpr int txt_unknown_option = 409;      // an Options keyword the program does not know
constexpr int txt_data_name_too_long = 445;  // data-file name too long
constexpr int txt_text_after_call = 300;     // text after a call skipped (a missing ';')
constexpr int txt_line = 294;                // "line", before a line number of the model
constexpr int txt_top_level_closer = 295;    // a top-level "}": the rest of the input is not run
constexpr int txt_text_after_value = 296;    // text after a value skipped (a ';' missing?)
constexpr int txt_text_between_args = 297;   // text between arguments skipped (a ',' missing?)
constexpr int txt_extra_arguments = 298;     // arguments beyond what the command takes, ignored
constexpr int txt_multiplier_not_read = 337;  // Factor or Error without a number in quotes
constexpr int txt_multiplier_in_item = 338;   // Factor or Error inside an item's own braces
constexpr int txt_not_without_truth = 339;    // "!" (logical not) of a text
constexpr int txt_posterior_not_yet = 340;     // Prior("@a"): a has no posterior at that point
constexpr int txt_posterior_not_paired = 341;  // Prior("@a"): no item a in the same statement
constexpr int txt_curve_setting_unused = 342;  // a Delta_R or Mix_Curves replaced before any date
constexpr int txt_curve_setting_no_dates = 287;  // a Delta_R or Mix_Curves with no date after it
constexpr int txt_reservoir_not_positive = 288;  // a Reservoir time constant of 0 or below
constexpr int txt_resolution_reduced = 291;      // a grid coarsened to the cell limit
constexpr int txt_mix_curve_change = 292;        // Reservoir or Delta_R in a Mix_Curves, left out
constexpr int txt_u_zero_likelihood = 343;     // uranium-series ratio whose likelihood is 0 at every age
constexpr int txt_data_negative = 344;         // a negative value in a data file (taken as 0)
constexpr int txt_data_not_finite = 289;       // a data point that is no finite number (skipped)
constexpr int txt_list_negative = 345;         // a negative value in a P list (taken as 0)
constexpr int txt_assignment_not_name = 299;  // "=" after text that is not one name: not assigned
constexpr int txt_unfinished_before_closer = 305;  // text without its ';' before a top-level "}"
constexpr int txt_comment_in_comment = 306;  // "/*" inside a block comment (comments do not nest)
constexpr int txt_left_open = 307;  // "left open at", before where an unclosed piece begins
constexpr int txt_lone_text = 310;  // a quoted text alone as a statement of a block

// Distributions and calculation.
constexpr int txt_no_distribution = 403;     // "No distribution"
constexpr int txt_no_values = 404;           // distribution has no values
constexpr int txt_level_too_low = 405;       // probability level too low for ranges
constexpr int txt_df_beyond_table = 406;     // chi-square table extrapolated
constexpr int txt_xtest_failed = 407;        // chi-square test failed
constexpr int txt_no_data_points = 411;      // no data points in a data file
constexpr int txt_no_data_grid = 412;        // data points give no grid
constexpr int txt_poor_agreement = 416;      // "Poor agreement"
constexpr int txt_data_grid_mismatch = 423;  // data-file grid differs from the run's
constexpr int txt_slot_beyond = 424;         // element number beyond the run limit
constexpr int txt_bad_width = 440;           // width, error, scale or resolution unusable
constexpr int txt_exp_tau_zero = 441;        // exponential with a time constant of 0
constexpr int txt_u_exact_ratio = 442;       // zero error on the 234U/238U ratio
constexpr int txt_u_exact_measured = 443;    // zero error on the measured ratio
constexpr int txt_u_bad_input = 444;         // unusable uranium-series ratio or error
constexpr int txt_u_no_root = 446;           // ratio beyond what decay and ingrowth reach

// Words of data and prior files.
constexpr int txt_word_calendar = 450;    // "calendar"
constexpr int txt_word_c14 = 451;         // "c14_date"
constexpr int txt_word_file_prior = 452;  // "file_prior"
constexpr int txt_word_cal_date = 454;    // "cal_date"
constexpr int txt_word_outlier = 455;     // "outlier_pr"

// File names and extensions.
constexpr int txt_options_file = 464;      // options file beside the program
constexpr int txt_command_file = 466;      // command file of a redirected run
constexpr int txt_default_curve = 470;     // calibration curve used without the c switch
constexpr int txt_default_input = 472;     // input name used without a model file
constexpr int txt_header_file = 475;       // header copied into the result file
constexpr int txt_footer_file = 476;       // footer copied into the result file
constexpr int txt_fallback_summary = 478;  // summary file when no other can be named
constexpr int txt_ext_work = 481;          // ".work": the work file
constexpr int txt_ext_data = 482;          // ".prior": a data file
constexpr int txt_ext_log = 485;           // ".log": the log
constexpr int txt_ext_curve = 487;         // ".14c": a calibration curve
constexpr int txt_ext_result = 489;        // ".js": the result file
constexpr int txt_ext_summary = 490;       // ".csv": the summary file
constexpr int txt_ext_samples = 491;       // ".samples.csv": a sampler's sample file
constexpr int txt_ext_redirect = 492;      // ".dir": redirection file beside the program

// Names of the options of an Options block: option i is text txt_option_first + i.
constexpr int txt_option_first = 500;

// Names of the result file's sections.
constexpr int txt_section_likelihood = 580;  // "likelihood"
constexpr int txt_section_posterior = 581;   // "posterior"

// ---------------------------------------------------------------------------
// Process-wide state: the table (max_str_array entries, each an owned text or
// empty). kill_string_manager() frees it; init_string_manager(700) plus
// init_string_file() restores it for test fixtures.
//
//   max_str_array   number of entries (700 after start-up; 0 while absent)
// ---------------------------------------------------------------------------
extern int max_str_array;

// Makes a table of n empty entries (an earlier table is freed). Returns 1, or
// 0 when n is negative or storage fails (the table then stays empty and every
// text reads "(...)").
int init_string_manager(int n);

// Reads a text-table file into the table. Lines of the form
//   #define NAME N /* text */
// define text N (0 <= N < max_str_array): the characters of every comment of
// the line joined in order; an unclosed comment runs to the line end (line end
// included); inside a comment \0 ends the text and \\ \b \f \n \r \t give their
// characters. Lines are read in pieces of at most 254 characters. A later line
// replaces an earlier text. Returns 1 when read, 0 when the table has no
// entries or the file cannot be opened (not reported).
int init_string_file(const char* path);

// The text of number n, owned by the table; "(...)" when n is out of range or
// has no text. Never null; never free or write into it. The pointer stays valid
// until text n is replaced or the table is freed.
const char* quilm_string(int n);

// Stores a copy of text as text n. Returns 1, or 0 when text is null or n is
// outside the table.
int set_string(int n, const char* text);

// Frees every text and the table (max_str_array becomes 0).
void kill_string_manager();
// The same; the table is left absent.
void drop_string_manager();

// Copies src (null reads as "") into dst, a buffer of `size` bytes, cut to
// size - 1 characters and always terminated; nothing when size is 0. The two
// may overlap.
void copy_bounded(char* dst, const char* src, size_t size);

// Turns the escapes \0 \\ \f \n \r \t into their single characters, in place
// (\0 therefore ends the text).
void remove_codes(char* text);
// Turns tab, newline, form feed and carriage return into \t \n \f \r, in place.
// capacity is the size of the buffer (terminating NUL included); expansion
// stops before a pair that would not fit, so the text is never overrun and a
// pair is never split.
void add_codes(char* text, size_t capacity);
