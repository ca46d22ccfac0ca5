/* Quilm text table. One text per "#define NAME N" line: the text is what stands
   between the comment markers of the line. Numbers are fixed; texts may be edited. */
#define T_EMPTY 0 /**/
#define T_XTEST 57 /*X2-Test:*/
#define T_LIKELIHOOD_PC 58 /*Likelihood*/
#define T_AGREEMENT 59 /*Agreement*/
#define T_OVERALL_AGREEMENT 61 /*Overall agreement*/
#define T_MODEL_AGREEMENT 62 /*Model agreement*/
#define T_ROLE_SHIFT 63 /*shift*/
#define T_ROLE_SCALE 64 /*scale*/
#define T_OF 65 /*of*/
#define T_WORK_MCMC 66 /*MCMC analysis*/
#define T_WORK_DONE 70 /*work.done=*/
#define T_WORK_CONVERGENCE 71 /*work.convergence=*/
#define T_MCMC_TARGET 72 /*MCMC target iterations*/
#define T_MCMC_ACCEPTED 73 /*MCMC accepted iterations*/
#define T_WORK_SUM 76 /*Sum of two distributions*/
#define T_WORK_DIFFERENCE 77 /*Difference of two distributions*/
#define T_CONTEXT_OVERALL 86 /*Overall agreement of the model*/
#define T_PROBABILITY 87 /*Probability*/
#define T_CONTEXT_MODEL 89 /*Model agreement*/
#define T_WORK_STATUS 94 /*work.status=*/
#define T_WORK_ACCEPTED 95 /*work.accepted=*/
#define T_NO_TEXT 99 /*(no text)*/
#define R_AFTER_OP 101 /* */
#define R_AFTER_NAME 102 /* */
#define R_LABEL_SEP 103 /*: */
#define R_PLUSMINUS 104 /*+/-*/
#define R_SUFFIX_BP 105 /* BP*/
#define R_SUFFIX_PLAIN 106 /**/
#define R_SUFFIX_BC 107 /* BC*/
#define R_SUFFIX_AD 108 /* AD*/
#define R_LEVELS_FOLLOW 109 /*\n*/
#define R_SINGLE_LEVEL 110 /* */
#define R_LEVEL_HEAD 111 /*  */
#define R_LEVEL_PERCENT 112 /*% probability\n*/
#define R_LEVEL_SIGMA 113 /* sigma\n*/
#define R_RANGE_START 114 /*    */
#define R_PROB_OPEN 115 /* (*/
#define R_PROB_CLOSE 116 /*) */
#define R_WHOLE_RANGE 117 /* to */
#define R_OPEN_END 118 /*...*/
#define R_RANGE_SEP 119 /*\n*/
#define R_RANGE_LAST 120 /*\n*/
#define R_DIST_END 121 /**/
#define R_COLUMN_SEP 122 /*,*/
#define R_RECORD_SEP 123 /*\n*/
#define HELP_ITERATIONS 124 /*iterations asked for, in thousands*/
#define HELP_CURVE_CELLS 125 /*cells of the calibration curve grid*/
#define HELP_CONVERGENCE_DATA 126 /*last sampled values in the result file*/
#define HELP_UNIFORM_SPAN 127 /*uniform prior on the span of a group*/
#define HELP_BP 130 /*dates shown BP (1) or BC/AD (0); -b1 also reads the calendar dates of the model as BP, and AD(1066) is a value on the BC/AD axis, so with -b1 it moves*/
#define HELP_TERSE 131 /*terse output; kept in option files, no effect*/
#define HELP_LANGUAGE 132 /*command language; kept in option files, no effect*/
#define HELP_SD1 133 /*ranges at 68.3 percent*/
#define HELP_SD2 134 /*ranges at 95.4 percent*/
#define HELP_SD3 135 /*ranges at 99.7 percent*/
#define HELP_WHOLE 136 /*ranges widened to whole cells*/
#define HELP_PROBRANGE 137 /*highest-probability ranges*/
#define HELP_ROUND 138 /*range ends rounded*/
#define HELP_ROUNDBY 139 /*rounding step in years (0: automatic)*/
#define HELP_SIGN 140 /*plus and minus signs on dates*/
#define HELP_REPDIST 141 /*distributions written to the result file*/
#define HELP_APPEND 142 /*<file>  (log appended to this file; summary to standard output)*/
#define HELP_WRITE 143 /*<file>  (log written to this file; summary to standard output)*/
#define HELP_READ 144 /*<file>  (model read from this file)*/
#define HELP_CURVE 145 /*calibration curve file*/
#define HELP_RPLOT 146 /*plot data for R; kept in option files, no effect*/
#define HELP_RESOLUTION 147 /*resolution in years*/
#define HELP_CUBIC 148 /*cubic interpolation of the curve*/
#define REF_NO_USPAN 149 /*no uniform span prior*/
#define REF_LINEAR 150 /*linear interpolation*/
#define REF_FLOOR 153 /*intercept ranges*/
#define REF_WHOLE 154 /*whole-cell ranges*/
#define REF_RESOLUTION 155 /*r*/
#define OP_AGE 201 /*Age*/
#define OP_BEFORE 202 /*Before*/
#define OP_LIST 203 /*<List>*/
#define OP_AXIS 204 /*Axis*/
#define OP_BOUNDARY 205 /*Boundary*/
#define OP_EXPRESSION 206 /*<Expression>*/
#define OP_C_DATE 207 /*C_Date*/
#define OP_C_COMBINE 208 /*C_Combine*/
#define OP_COMBINE 209 /*Combine*/
#define OP_COMMENT 210 /*Comment*/
#define OP_CORREL_MATRIX 211 /*Correl_Matrix*/
#define OP_CORRELATION 212 /*Correlation*/
#define OP_COVAR_MATRIX 213 /*Covar_Matrix*/
#define OP_C_SIMULATE 214 /*C_Simulate*/
#define OP_CURVE 215 /*Curve*/
#define OP_DATE 216 /*Date*/
#define OP_DELTA_R 217 /*Delta_R*/
#define OP_PHASE 218 /*Phase*/
#define OP_DIFFERENCE 219 /*Difference*/
#define OP_D_SEQUENCE 220 /*D_Sequence*/
#define OP_END 221 /*End*/
#define OP_ERROR 222 /*Error*/
#define OP_EVENT 223 /*Event*/
#define OP_EXP 224 /*Exp*/
#define OP_FACTOR 225 /*Factor*/
#define OP_PRIOR 226 /*Prior*/
#define OP_FIRST 227 /*First*/
#define OP_GAP 228 /*Gap*/
#define OP_KDE_MODEL 229 /*KDE_Model*/
#define OP_KDE_PLOT 230 /*KDE_Plot*/
#define OP_LABEL 231 /*Label*/
#define OP_LAST 232 /*Last*/
#define OP_LINE 233 /*Line*/
#define OP_LNN 234 /*LnN*/
#define OP_MCMC_SAMPLE 235 /*MCMC_Sample*/
#define OP_MIX_CURVES 236 /*Mix_Curves*/
#define OP_UNKNOWN 237 /*<Unknown>*/
#define OP_N 238 /*N*/
#define OP_NUMBER 239 /*Number*/
#define OP_BLOCK 240 /*<Block>*/
#define OP_OFFSET 241 /*Offset*/
#define OP_OPTIONS 242 /*Options*/
#define OP_ORDER 243 /*Order*/
#define OP_P 244 /*P*/
#define OP_DEPTH_LABEL 245 /*Depth_Label*/
#define OP_PA_DATE 246 /*Pa_Date*/
#define OP_UNDATED 247 /*Undated*/
#define OP_MARKER 248 /*Marker*/
#define OP_GROUP 249 /*Group*/
#define OP_CONTAINER 250 /*Plot*/
#define OP_POISSON 251 /*Poisson*/
#define OP_AFTER 252 /*After*/
#define OP_P_SEQUENCE 253 /*P_Sequence*/
#define OP_OUTLIER_MODEL 254 /*Outlier_Model*/
#define OP_OUTLIER 255 /*Outlier*/
#define OP_R_SIMULATE 256 /*R_Simulate*/
#define OP_INTERVAL 257 /*Interval*/
#define OP_R_COMBINE 258 /*R_Combine*/
#define OP_R_F14C 259 /*R_F14C*/
#define OP_R_DATE 260 /*R_Date*/
#define OP_RESERVOIR 261 /*Reservoir*/
#define OP_POSTERIOR 262 /*<Posterior>*/
#define OP_SAMPLE 263 /*Sample*/
#define OP_SAPWOOD 264 /*Sapwood*/
#define OP_SEQUENCE 265 /*Sequence*/
#define OP_NOTE 266 /*Note*/
#define OP_SHIFT 267 /*Shift*/
#define OP_SIGMA_BOUNDARY 268 /*Sigma_Boundary*/
#define OP_SAPWOOD_MODEL 269 /*Sapwood_Model*/
#define OP_SPAN 270 /*Span*/
#define OP_START 271 /*Start*/
#define OP_SUM 272 /*Sum*/
#define OP_T 273 /*T*/
#define OP_TAQ 274 /*TAQ*/
#define OP_TAU_BOUNDARY 275 /*Tau_Boundary*/
#define OP_TH_DATE 276 /*Th_Date*/
#define OP_UNDATED_EVENT 277 /*Undated_Event*/
#define OP_TOP_HAT 278 /*Top_Hat*/
#define OP_TPQ 279 /*TPQ*/
#define OP_TRANSITION 280 /*Transition*/
#define OP_U 281 /*U*/
#define OP_U_SEQUENCE 282 /*U_Sequence*/
#define OP_DENSITY_AT 283 /*Density_At*/
#define OP_V_SEQUENCE 284 /*V_Sequence*/
#define OP_REFERENCE 285 /*Reference*/
#define OP_ZERO_BOUNDARY 286 /*Zero_Boundary*/
#define MSG_CURVE_SETTING_NO_DATES 287 /*Curve offset or mixture used by no date and no Mix_Curves: no radiocarbon date follows it within its group or statement, the only dates it acts on*/
#define MSG_RESERVOIR_NOT_POSITIVE 288 /*Reservoir time constant of 0 or below: the curve is left unchanged (Reservoir is a reservoir response with a time constant in years; a reservoir offset is written Delta_R after the Curve)*/
#define MSG_DATA_NOT_FINITE 289 /*Position or value in a data file that is not a number, or is infinite (beyond about 1e308): the line is skipped (the first such line)*/
#define MSG_OUTLIER_MODEL_TIME_MEMBER 290 /*Outlier model of type t for a measurement of an R_Combine, which a shift in calendar time cannot move: its shifts are taken in units of the measurement error (type s)*/
#define MSG_RESOLUTION_REDUCED 291 /*Resolution reduced from*/
#define MSG_MIX_CURVE_CHANGE 292 /*Reservoir or Delta_R in the braces of Mix_Curves changes no curve and is left out: put a Reservoir in the braces of a Curve, a Delta_R after the Curve it offsets*/
#define MSG_KERNEL_TOO_FEW 293 /*Kernel density model or plot of fewer than two dates: its kernel width is their spread, so it has no value and is left out of any sampled model, with its kernel and scale*/
#define T_LINE 294 /*line*/
#define MSG_TOP_LEVEL_CLOSER 295 /*Closing brace } without its opening brace: the rest of the input is not run*/
#define MSG_TEXT_AFTER_VALUE 296 /*Text after a value skipped (is a semicolon or an operator missing before it?)*/
#define MSG_TEXT_BETWEEN_ARGUMENTS 297 /*Text between the arguments of a call skipped (is a comma missing before it?)*/
#define MSG_EXTRA_ARGUMENTS 298 /*More arguments than the command takes: the last ones are ignored (a decimal comma?)*/
#define MSG_ASSIGNMENT_NOT_NAME 299 /*Assignment not made: the text before its = sign is not one name (is a semicolon missing before it?)*/
#define MSG_TEXT_AFTER_CALL 300 /*Text after a call skipped (is a semicolon missing before it?)*/
#define MSG_UNKNOWN_SWITCH 301 /*Unknown switch ignored (quilm --help lists the switches)*/
#define HELP_USAGE 302 /*Run a model with: quilm [switches] model.quilm  (writes model.js, model.csv and model.log beside it)*/
#define MSG_CURVE_UNLOADED 303 /*Not calibrated: its calibration curve could not be loaded*/
#define MSG_STARTUP_CURVE 304 /*Start-up calibration curve cannot be loaded; nothing calculated*/
#define MSG_UNFINISHED_BEFORE_CLOSER 305 /*Statement not finished before a closing brace } without its opening brace: not run*/
#define MSG_COMMENT_IN_COMMENT 306 /*Comment opened inside a comment (comments do not nest): all up to the first end of comment is comment*/
#define T_LEFT_OPEN 307 /*left open at*/
#define MSG_RUN_STOPPED_IN 308 /*Run stopped (Ctrl-C or SIGTERM): the statement at this line was cut short (it reports what it had done) and nothing after it was run*/
#define MSG_RUN_STOPPED_BEFORE 309 /*Run stopped (Ctrl-C or SIGTERM): nothing was run from this line on*/
#define MSG_LONE_TEXT 310 /*Text alone as a statement of a block refers to no item (it is only written to the log): refer to an item with Reference and its name in quotes; write a note with Comment*/
#define T_BLOCK_LEFT_OUT 312 /*left out with it, from its block*/
#define MSG_OUTLIER_NAME 313 /*Outlier model of that name not found: the item takes the outlier model in force, if there is one*/
#define MSG_OPTION_NOT_VALUE 314 /*Option given a name that is no value (truth values are TRUE and FALSE): value kept*/
#define MSG_WORKFILE_IN_USE 315 /*Another run of this model is in progress (its work file is in use): nothing run, and that run is left alone*/
#define MSG_TWO_MODELS 318 /*More than one model file on the command line: nothing run (a run takes one model; a switch value follows its letter with no space)*/
#define HELP_RULES 319 /*A switch is a minus sign, its letter and its value with no space: -f100, -s31 (not -f 100). A flag is on for 1, off for 0. Read from quilm.opt beside the program, then the command line; a later one wins.*/
#define MSG_WORKFILE_NOT_FILE 320 /*Work file name taken by something that is not a file (a folder?): it was not deleted and nothing was run; remove or rename it*/
#define HELP_BLOCK_AND_STOP 321 /*In a model, Options(){ kIterations = 100; }; sets many of the same settings. Stop a run with Ctrl-C or by deleting its work file (model.work): the results so far are written.*/
#define HELP_ON 322 /*on*/
#define HELP_OFF 323 /*off*/
#define MSG_PARAM_MISSING 324 /*Required value missing: taken as 0*/
#define MSG_VALUE_LOOP 325 /*Elements that refer to each other in a loop have no value and are left out of any sampled model*/
#define MSG_VALUE_MISSING 326 /*Element uses one that has no value: it has none either and is left out of any sampled model*/
#define MSG_PAIR_NOT_DISTRIBUTION 329 /*Third argument of Difference or Shift is not a distribution such as N(100, 10): ignored, so the result is the plain difference or sum*/
#define MSG_OFFSET_ON_GRID 330 /*Offset error narrower than a cell of the wide distribution it shifts: the offset's value moves it exactly; its error is taken in whole cells only (cell width in years)*/
#define MSG_DEPTH_MISSING 331 /*Member of a depth model without a depth: give it one with { z = ...; } (without it the depth order has no place for it and the model cannot be satisfied)*/
#define MSG_DEPTH_AGAINST_ORDER 332 /*Depths run against the order in which the members are written: list them from one end of the core to the other (else the model cannot be satisfied)*/
#define T_DEPTH_AFTER 333 /*written after*/
#define MSG_SEQUENCE_OLDEST_FIRST 334 /*A Sequence lists its items oldest first: dated items of a Sequence here run against the order they are written in; check that they are not written youngest first*/
#define MSG_PHASE_EMPTY 335 /*Phase with nothing to date in an ordered group: the boundaries around it have nothing between them and float freely*/
#define MSG_MULTIPLIER_NOT_READ 337 /*Factor or Error without a number in quotes: not applied; write its value in quotes, as shown*/
#define MSG_MULTIPLIER_IN_ITEM 338 /*Factor or Error inside an item's own braces does nothing: put it in a group before the items it multiplies*/
#define MSG_NOT_WITHOUT_TRUTH 339 /*The sign ! is the logical not, of TRUE or FALSE: a text after it is dropped (a note is written Comment)*/
#define MSG_POSTERIOR_NOT_YET 340 /*No posterior of that item yet: a Prior named @ and its name takes the posterior that a Combine or D_Sequence holding the item wrote before it; sampled posteriors come later*/
#define MSG_POSTERIOR_NOT_PAIRED 341 /*A Prior named @ and a name takes the posterior of an item of that name in the same statement only: none found, so it was read as a file name*/
#define MSG_CURVE_SETTING_UNUSED 342 /*Curve offset or mixture used by no date and no Mix_Curves: a Curve, Delta_R or Mix_Curves after it took its place, and the dates after it in its group used instead*/
#define MSG_U_ZERO_LIKELIHOOD 343 /*Measured ratio beyond what the decay equations reach for the 234U/238U ratio, by more than its errors: its likelihood is 0 at every age*/
#define MSG_DATA_NEGATIVE 344 /*Negative value in a data file: a distribution has none, so it is taken as 0 (the first such line)*/
#define MSG_LIST_NEGATIVE 345 /*Negative value in the list of a P distribution: a distribution has none, so it is taken as 0 (the first such value, counted from 1)*/
#define MSG_VALUE_TEXT 346 /*A text is no value (a name is written without quotes): the element has no value and is left out of any sampled model*/
#define MSG_VALUE_NONE 347 /*Nothing to take a value from (none was given, or a name in quotes, which gives none): the element has no value and is left out of any sampled model*/
#define MSG_COMMENT 350 /*Note: */
#define MSG_WARNING 351 /*Warning! */
#define MSG_FATAL 352 /*Fatal error! */
#define MSG_WORKFILE_FOUND 356 /*Work file found: an earlier run on this input did not finish*/
#define MSG_WORKFILE_DELETED 357 /*the work file has been deleted; run again*/
#define MSG_INPUT_UNREADABLE 358 /*Input file cannot be opened; nothing calculated*/
#define MSG_READ_UNREADABLE 359 /*File of the r switch cannot be opened; nothing calculated*/
#define MSG_OUTPUT_IS_INPUT 360 /*An output file would have the name of the input or of another output; rename the input; nothing calculated*/
#define MSG_OPTION_TOO_LONG 361 /*Options-file word longer than 79 characters ignored*/
#define MSG_NAME_TOO_LONG 362 /*File name longer than 295 characters; nothing calculated*/
#define MSG_NOT_REGULAR_FILE 363 /*Not a regular file (a directory, a device or a pipe)*/
#define MSG_CANNOT_WRITE 364 /*Output file cannot be opened for writing*/
#define MSG_WRITE_FAILED 365 /*Output file not written completely (disk full or write error)*/
#define MSG_CURVE_UNUSABLE 366 /*Calibration curve file holds no usable row: the curve is empty*/
#define MSG_MEAN_MEMBER_LEFT_OUT 367 /*Left out of the weighted mean: error 0 or not a finite number*/
#define MSG_MEAN_NOTHING_LEFT 368 /*Weighted mean has no member with a usable error: nothing combined*/
#define MSG_UNRESOLVED_REFERENCE 369 /*Name refers to no element or property: no value*/
#define MSG_REFERS_TO_ITSELF 370 /*Element refers to itself: no value from that reference*/
#define MSG_PARAM_NOT_NUMBER 371 /*Parameter is not a number (a misspelt variable or a quoted text?): taken as 0*/
#define MSG_FILE_NOT_FOUND 372 /*File not found*/
#define MSG_NO_MEMORY_CURVE 373 /*Not enough memory for the calibration curve*/
#define MSG_NO_MEMORY_WORK 374 /*Not enough memory for the calibration work arrays*/
#define MSG_CURVE_ROWS_DROPPED 375 /*Curve rows dropped: outside the calendar grid, beyond the row limit or not usable numbers*/
#define MSG_OUTSIDE_CURVE 376 /*Measurement outside the range of the calibration curve*/
#define MSG_CURVE_EDGE 377 /*Likelihood cut off at the edge of the calibration curve*/
#define MSG_CURVE_NOT_SPANNED 378 /*The calibration curve does not span the measured age*/
#define MSG_NOT_ACCEPTED 379 /*Element not accepted here*/
#define T_INSIDE 380 /*inside*/
#define T_GAP_ERROR_SET 381 /*gap error set to*/
#define MSG_GAP_ERROR 382 /*Gap error not allowed here or too small*/
#define MSG_NEGATIVE_ERROR 383 /*Negative error or resolution: made positive*/
#define MSG_PAIR_NAME 385 /*Name of an element referred to not found: the element that refers to it has no value and is left out of any sampled model*/
#define MSG_DUPLICATE_NAME 386 /*Two elements have the same name*/
#define MSG_EVAL_TOO_DEEP 387 /*Expression nested too deeply or refers to itself: the statement has no value*/
#define MSG_EVAL_STRAY_CLOSER 388 /*Closing bracket without its opening bracket: statement skipped*/
#define MSG_EVAL_UNFINISHED 389 /*Statement not finished at the end of the input: not run*/
#define MSG_EVAL_BUFFER_FULL 390 /*Command text too long: the rest of the input is dropped*/
#define MSG_EVAL_TOO_MANY_VARS 391 /*Too many variables: not declared*/
#define MSG_EVAL_NOT_FINITE 392 /*Calculation gives no finite number: no value*/
#define MSG_MATRIX_TOO_LARGE 393 /*Too many parameters for a matrix (800 or more): not recorded*/
#define MSG_EVAL_TEXT_CUT 394 /*Text too long: cut to 5999 characters*/
#define MSG_EVAL_CODE_LOOP 395 /*Variable refers to itself: assignment ignored*/
#define MSG_EVAL_BAD_STRING 396 /*Quoted text not closed or longer than 5997 characters: no value*/
#define MSG_EVAL_NAME_CUT 397 /*Name too long: cut to 39 characters*/
#define MSG_EVAL_LOOP_STOPPED 398 /*Loop stopped: the work file is missing*/
#define MSG_CALL_NOT_MADE 399 /*Call not made: a part of it has no value or could not be read*/
#define MSG_MODEL_NUL_BYTE 400 /*NUL byte in the model, read as a blank: line*/
#define MSG_MODEL_UTF16 401 /*Model starts with a UTF-16 byte-order mark: save it as plain text (ASCII or UTF-8); nothing read*/
#define MSG_NO_DISTRIBUTION 403 /*No distribution*/
#define MSG_NO_VALUES 404 /*Distribution has no values*/
#define MSG_LEVEL_TOO_LOW 405 /*Probability level too low for ranges*/
#define MSG_DF_BEYOND_TABLE 406 /*More than 24 degrees of freedom: 5% level extrapolated*/
#define MSG_XTEST_FAILED 407 /*Chi-square test failed*/
#define MSG_CURVE_CASE_CLASH 408 /*Several calibration curve files match the name only in letter case: the first is used (give the exact name)*/
#define MSG_UNKNOWN_OPTION 409 /*Unknown option keyword ignored (letter case counts)*/
#define RUN_WARNING_ONE 410 /*warning: see*/
#define MSG_NO_DATA_POINTS 411 /*No data points in the file*/
#define MSG_NO_DATA_GRID 412 /*Data points give no grid: fewer than two distinct positions, or too many cells*/
#define RUN_WARNINGS 413 /*warnings: see*/
#define MSG_SECOND_MULTIPLIER 414 /*Multiplier given twice: the later value is used*/
#define MSG_POOR_AGREEMENT 416 /*Poor agreement*/
#define MSG_NOTHING_RECORDED 417 /*No state satisfying the model was recorded: no posteriors*/
#define MSG_GRID_COARSENED 419 /*Limits too far apart for the posterior grid: its cells are made wider*/
#define MSG_PARAMETER_OUT_OF_RANGE 420 /*Parameter out of its range: the nearest allowed value is used*/
#define RUN_LOG_STDOUT 421 /*the log on standard output*/
#define MSG_DATA_GRID_MISMATCH 423 /*Data file grid differs from the run resolution*/
#define MSG_SLOT_BEYOND 424 /*Element number beyond the run limit of 8000: distribution not kept*/
#define W_NO_BOUNDARIES 425 /*Ordering constraints but no boundaries: the model has no prior on its span*/
#define MSG_MODEL_LIST_FULL 426 /*Model too large: a model list is full; statement not sampled*/
#define MSG_CURVE_CHILD 427 /*Curve takes only a reservoir offset or curve offset, and only with a file name*/
#define MSG_OPTIONS_INSIDE 428 /*Options are only allowed as a statement of their own: block skipped*/
#define MSG_SORT_FAILED 429 /*Cannot find a state that satisfies the model's constraints*/
#define MSG_MODEL_INVALID 430 /*Model not valid here*/
#define MSG_PARAMETERS_REPLACED 431 /*Parameters already set: replaced*/
#define MSG_NO_OUTLIER_MODEL 432 /*Outlier model not found for this outlier prior: the default model is used (an Outlier_Model acts only within its own statement)*/
#define MSG_VALUE_UNDEFINED 433 /*No defined value*/
#define MSG_CONSTRAINT_FAILED 434 /*Ordering constraint not satisfied*/
#define MSG_UNKNOWN_COMMAND 435 /*Unknown command*/
#define MSG_ELEMENT_TABLE_FULL 436 /*Too many elements in the run: statement not numbered or calculated; limit*/
#define MSG_BAD_RESOLUTION 437 /*Resolution must be a number above 0 that keeps the curve grid finite: value kept*/
#define MSG_BAD_ITERATIONS 438 /*Iterations must be a number from 1 below the sampler limit: value kept*/
#define MSG_OPTION_KIND 439 /*Option given a value of the wrong kind: value kept*/
#define MSG_BAD_WIDTH 440 /*width, error, scale or resolution is negative, not a finite number, or too small or large for a usable grid*/
#define MSG_EXP_TAU_ZERO 441 /*Exponential with a time constant of 0: taken as a spike at its start*/
#define MSG_U_EXACT_RATIO 442 /*Zero error on the 234U/238U ratio: the ratio is taken as exact*/
#define MSG_U_EXACT_MEASURED 443 /*Zero error on the measured ratio: its spread is taken as one grid cell of age*/
#define MSG_U_BAD_INPUT 444 /*234U/238U ratio not above 0, or a ratio or error that is negative or not a finite number*/
#define MSG_DATA_NAME_TOO_LONG 445 /*Data-file name longer than 103 characters: file not read*/
#define MSG_U_NO_ROOT 446 /*Measured ratio beyond what the decay equations can reach for the 234U/238U ratio: no age found*/
#define MSG_NO_MEMORY 447 /*Not enough memory: run stopped*/
#define MSG_POOR_CONVERGENCE 448 /*Convergence below 95%: the results are not yet reliable; run the model longer (-f or kIterations); lowest*/
#define MSG_SAMPLING_INTERRUPTED 449 /*Sampling interrupted (Ctrl-C, or the work file was deleted): the results come from part of the run; iterations done of those planned*/
#define CMDWORD_450 450 /*calendar*/
#define CMDWORD_451 451 /*c14_date*/
#define CMDWORD_452 452 /*file_prior*/
#define CMDWORD_453 453 /**/
#define CMDWORD_454 454 /*cal_date*/
#define CMDWORD_455 455 /*outlier_pr*/
#define FILE_464 464 /*quilm.opt*/
#define FILE_466 466 /*quilm.cmd*/
#define FILE_470 470 /*intcal20.14c*/
#define FILE_472 472 /*quilm*/
#define FILE_475 475 /*header.js*/
#define FILE_476 476 /*footer.js*/
#define FILE_478 478 /*quilm_summary.csv*/
#define FILE_481 481 /*.work*/
#define FILE_482 482 /*.prior*/
#define FILE_485 485 /*.log*/
#define FILE_487 487 /*.14c*/
#define FILE_489 489 /*.js*/
#define FILE_490 490 /*.csv*/
#define FILE_491 491 /*.samples.csv*/
#define FILE_492 492 /*.dir*/
#define OPT_CURVE 500 /*Curve*/
#define OPT_CUBIC 501 /*Cubic*/
#define OPT_BCAD 502 /*BCAD*/
#define OPT_PLUSMINUS 503 /*PlusMinus*/
#define OPT_UNIFORMSPANPRIOR 504 /*UniformSpanPrior*/
#define OPT_UNIFORMSPANLIMITS 505 /*UniformSpanLimits*/
#define OPT_UNIFORMSPANGROUPS 506 /*UniformSpanGroups*/
#define OPT_KITERATIONS 507 /*kIterations*/
#define OPT_SD1 508 /*SD1*/
#define OPT_SD2 509 /*SD2*/
#define OPT_SD3 510 /*SD3*/
#define OPT_ROUND 511 /*Round*/
#define OPT_ROUNDBY 512 /*RoundBy*/
#define OPT_WHOLERANGE 513 /*WholeRange*/
#define OPT_RESOLUTION 514 /*Resolution*/
#define OPT_CONVERGENCEDATA 515 /*ConvergenceData*/
#define OPT_YEAR 516 /*Year*/
#define OPT_RAWDATA 517 /*RawData*/
#define OPT_USEF14C 518 /*UseF14C*/
#define OPT_INTERCEPT 519 /*Intercept*/
#define OPT_ENSEMBLES 520 /*Ensembles*/
#define OPT_TIMESCALE 521 /*Timescale*/
#define SECTION_LIKELIHOOD 580 /*likelihood*/
#define SECTION_POSTERIOR 581 /*posterior*/
#define OPHELP_21 601 /*Age before the reference year*/
#define OPHELP_22 602 /*Group whose events come before its children*/
#define OPHELP_23 603 /*List of values*/
#define OPHELP_24 604 /*Axis limits of a plot*/
#define OPHELP_25 605 /*Boundary of a group*/
#define OPHELP_26 606 /*Expression*/
#define OPHELP_27 607 /*Calendar date with an error*/
#define OPHELP_28 608 /*Weighted mean of calendar dates*/
#define OPHELP_29 609 /*Product of likelihoods*/
#define OPHELP_30 610 /*Comment*/
#define OPHELP_31 611 /*Correlation matrix of events*/
#define OPHELP_32 612 /*Correlation between two events*/
#define OPHELP_33 613 /*Covariance matrix of events*/
#define OPHELP_34 614 /*Simulated calendar date*/
#define OPHELP_35 615 /*Calibration curve*/
#define OPHELP_36 616 /*Value taken as a date*/
#define OPHELP_37 617 /*Offset of a calibration curve*/
#define OPHELP_38 618 /*Phase: unordered group*/
#define OPHELP_39 619 /*Difference of two events*/
#define OPHELP_40 620 /*Product of likelihoods with shifts*/
#define OPHELP_41 621 /*End of a group*/
#define OPHELP_42 622 /*Error of a multiplier*/
#define OPHELP_43 623 /*Event without a distribution*/
#define OPHELP_44 624 /*Exponential distribution*/
#define OPHELP_45 625 /*Multiplier of a distribution*/
#define OPHELP_46 626 /*Prior distribution read from a data file*/
#define OPHELP_47 627 /*First event of a group*/
#define OPHELP_48 628 /*Gap to the next event*/
#define OPHELP_49 629 /*Kernel density model*/
#define OPHELP_50 630 /*Kernel density plot*/
#define OPHELP_51 631 /*Label*/
#define OPHELP_52 632 /*Last event of a group*/
#define OPHELP_53 633 /*Line of a plot*/
#define OPHELP_54 634 /*Log-normal distribution*/
#define OPHELP_55 635 /*Output of MCMC samples*/
#define OPHELP_56 636 /*Mixture of two calibration curves*/
#define OPHELP_57 637 /*Unknown word*/
#define OPHELP_58 638 /*Normal distribution*/
#define OPHELP_59 639 /*Value taken as a number*/
#define OPHELP_60 640 /*Block of named values*/
#define OPHELP_61 641 /*Offset of a distribution*/
#define OPHELP_62 642 /*Options block*/
#define OPHELP_63 643 /*Order of events*/
#define OPHELP_64 644 /*Probability distribution on a grid*/
#define OPHELP_65 645 /*Depth label*/
#define OPHELP_66 646 /*Pa-231/Th-230 date*/
#define OPHELP_67 647 /*Undated item*/
#define OPHELP_68 648 /*Marker*/
#define OPHELP_69 649 /*Group of events without shift*/
#define OPHELP_70 650 /*Container*/
#define OPHELP_71 651 /*Poisson distribution*/
#define OPHELP_72 652 /*Group whose events come after its children*/
#define OPHELP_73 653 /*Poisson deposition sequence*/
#define OPHELP_74 654 /*Outlier model*/
#define OPHELP_75 655 /*Outlier probability of an item*/
#define OPHELP_76 656 /*Simulated radiocarbon measurement*/
#define OPHELP_77 657 /*Interval between events*/
#define OPHELP_78 658 /*Weighted mean of radiocarbon measurements*/
#define OPHELP_80 659 /*Radiocarbon measurement in years BP*/
#define OPHELP_79 660 /*Radiocarbon measurement as F14C*/
#define OPHELP_81 661 /*Reservoir offset*/
#define OPHELP_82 662 /*Posterior report*/
#define OPHELP_83 663 /*Sample drawn from a distribution*/
#define OPHELP_84 664 /*Sapwood estimate*/
#define OPHELP_85 665 /*Ordered sequence of events*/
#define OPHELP_86 666 /*Note*/
#define OPHELP_87 667 /*Sum of two events*/
#define OPHELP_88 668 /*Boundary with a Gaussian edge*/
#define OPHELP_89 669 /*Sapwood model*/
#define OPHELP_90 670 /*Span of a group*/
#define OPHELP_91 671 /*Start of a group*/
#define OPHELP_92 672 /*Sum of distributions*/
#define OPHELP_93 673 /*Student t distribution*/
#define OPHELP_94 674 /*Terminus ante quem*/
#define OPHELP_95 675 /*Boundary with an exponential edge*/
#define OPHELP_96 676 /*Th-230/U-234 date*/
#define OPHELP_97 677 /*Undated event*/
#define OPHELP_98 678 /*Top-hat distribution*/
#define OPHELP_99 679 /*Terminus post quem*/
#define OPHELP_100 680 /*Transition between phases*/
#define OPHELP_101 681 /*Uniform distribution*/
#define OPHELP_102 682 /*Uniform deposition sequence*/
#define OPHELP_103 683 /*Density of a distribution at a value*/
#define OPHELP_104 684 /*Sequence with Gaussian gaps*/
#define OPHELP_105 685 /*Reference to an element*/
#define OPHELP_106 686 /*Boundary with a ramp edge*/
