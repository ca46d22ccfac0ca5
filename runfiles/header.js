// Quilm result file. Every statement below assigns into these objects:
//   qmd[n]    item n (0: the run itself), with its likelihood and posterior sections
//   calib[n]  calibration curve n
//   model     the sampler's model description
var qmd = [];
var calib = [];
var model = {};
