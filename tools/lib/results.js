// Reading Quilm's output files from a script: the result file (JavaScript
// assignments to qmd, calib and model), the summary file (one record per
// item) and the BC/AD labels that the log gives the same years.
"use strict";
const fs = require("fs");
const path = require("path");
const vm = require("vm");

// The output files of one run are named after the model: site.quilm gives
// site.js, site.csv and site.log. Accepts any of these names, or the name
// without extension, and returns the common stem.
function stem(name) {
  return name.replace(/\.(quilm|js|csv|log)$/, "");
}

// Runs a result file in a fresh context and returns its { qmd, calib, model }.
// Throws with the reason when the file cannot be read or does not run.
function readResult(file) {
  const context = {};
  vm.createContext(context);
  vm.runInContext(fs.readFileSync(file, "utf8"), context, { filename: path.basename(file) });
  return { qmd: context.qmd || [], calib: context.calib || [], model: context.model || {} };
}

// Splits one summary record into its fields: names holding a comma or a quote
// stand in double quotes (inner quotes doubled). A posterior record begins
// with '@'. Returns { name, posterior, columns } with the range columns as
// numbers (null for the empty column of a range open at one end).
function parseRecord(line) {
  let posterior = false;
  let i = 0;
  if (line[0] === "@") {
    posterior = true;
    i = 1;
  }
  const fields = [];
  while (i <= line.length) {
    let field = "";
    if (line[i] === '"') {
      i++;
      while (i < line.length) {
        if (line[i] === '"' && line[i + 1] === '"') {
          field += '"';
          i += 2;
        } else if (line[i] === '"') {
          i++;
          break;
        } else {
          field += line[i++];
        }
      }
    }
    const comma = line.indexOf(",", i);
    const end = comma < 0 ? line.length : comma;
    field += line.slice(i, end);
    fields.push(field);
    i = end + 1;
  }
  // Every column ends with a separator, so the last field is empty.
  if (fields.length > 1 && fields[fields.length - 1] === "") fields.pop();
  const columns = fields.slice(1).map((f) => (f === "" ? null : Number(f)));
  return { name: fields[0], posterior, columns };
}

// The summary file's records, the blank first line left out.
function readSummary(file) {
  return fs
    .readFileSync(file, "utf8")
    .split(/\r?\n/)
    .filter((line) => line !== "")
    .map(parseRecord);
}

// The run's resolution in years, from the reference line of item 0 ("r:5").
function resolution(result) {
  const ref = (result.qmd[0] && result.qmd[0].ref) || "";
  const m = /\br:([0-9.eE+-]+)/.exec(ref);
  return m ? Number(m[1]) : 5;
}

// printf's "%.0f": halves go to the even neighbour.
function roundHalfEven(v) {
  const f = Math.floor(v);
  const d = v - f;
  if (d > 0.5) return f + 1;
  if (d < 0.5) return f;
  return f % 2 === 0 ? f : f + 1;
}

// The log's label of a point x on the calendar axis (year AD N runs from N to
// N + 1, 1 BC from 0 to 1): AD for x >= 1, else BC; above a resolution of one
// year the label names the middle of the year and is a whole number.
function dateLabel(x, res) {
  const whole = res > 1;
  const v = x >= 1 ? (whole ? x - 0.5 : x) : whole ? 1.5 - x : 1 - x;
  return (whole ? String(roundHalfEven(v)) : String(v)) + (x >= 1 ? " AD" : " BC");
}

// The label of a value of an item of the given kind: dates as BC/AD, other
// quantities (intervals, numbers) as they are.
function valueLabel(x, type, res) {
  if (type === "date") return dateLabel(x, res);
  return res > 1 ? String(roundHalfEven(x)) : String(x);
}

module.exports = { stem, readResult, readSummary, parseRecord, resolution, dateLabel, valueLabel };
