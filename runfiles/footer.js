// End of the Quilm result file.
if (typeof module !== "undefined" && module.exports) {
  module.exports = { qmd: qmd, calib: calib, model: model };
}
