// Reading Quilm's output files from a script: the result file (JavaScript
// assignments to qmd, calib and model), the summary file (one record per
// item) and the labels that the log gives the same years.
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

// Runs a result file in a fresh context and returns its { qmd, calib, model,
// models }: model is the last sampled statement's model description, models
// those of every sampled statement in order (each statement replaces model).
// Throws with the reason when the file cannot be read or does not run; a
// missing file throws an error whose code is "ENOENT".
function readResult(file) {
  const models = [];
  let current;
  const context = {};
  Object.defineProperty(context, "model", {
    get: () => current,
    set: (v) => {
      current = v;
      models.push(v);
    },
    enumerable: true,
    configurable: true,
  });
  vm.createContext(context);
  vm.runInContext(fs.readFileSync(file, "utf8"), context, { filename: path.basename(file) });
  return { qmd: context.qmd || [], calib: context.calib || [], model: current || {}, models };
}

// Numbers of the texts (readTexts) that the log's labels are made of.
const textLabelSeparator = 103; // ": " between a label and what it labels
const textRoleShift = 63; // "shift": the role of an outlier model's shift
const textRoleScale = 64; // "scale": the role of its scale

// The label by which the log shows item n of a result: its name; for an
// unnamed item its command as the result file holds it (op and parameters,
// "Boundary()", "N(0,10)"; an expression by its text alone); for the unnamed
// shift or scale of an outlier model (the model's first two parameters) the
// model's label, the role and that command ("General: shift T(5)"), in the
// words of the text table texts (readTexts), as the log has them; by the
// command alone when the table lacks those words. Names stay empty in the
// result file: the label is formed here as the log forms it.
function itemLabel(result, n, texts) {
  const q = result.qmd[n] || {};
  if (q.name) return q.name;
  const own = q.op === "<Expression>" ? q.param || "" : `${q.op || ""}(${q.param || ""})`;
  for (const model of result.models) {
    const elements = (model && model.element) || [];
    for (let m = 0; m < elements.length; m++) {
      const e = elements[m];
      if (!e || m === n || e.op !== "Outlier_Model" || !Array.isArray(e.param)) continue;
      const role = e.param.indexOf(n);
      if (role !== 0 && role !== 1) continue;
      const separator = texts.get(textLabelSeparator);
      const word = texts.get(role === 0 ? textRoleShift : textRoleScale);
      if (separator === undefined || word === undefined) return own;
      return `${itemLabel(result, m, texts)}${separator}${word} ${own}`;
    }
  }
  return own;
}

// Splits one summary record into its fields: names holding a comma or a quote
// stand in double quotes (inner quotes doubled). A posterior record begins
// with '@' (inside the quotes of a quoted name: "@a,b"). Returns { name,
// posterior, columns } with the range columns as numbers (null for the empty
// column of a range open at one end).
function parseRecord(line) {
  let i = 0;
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
  const posterior = fields[0][0] === "@";
  return { name: posterior ? fields[0].slice(1) : fields[0], posterior, columns };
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

// printf's "%.1f" of a percentage: halves (exact in binary only) to even.
function percentText(p) {
  const exact = p.toFixed(20);
  const tenths = Math.floor(p * 10);
  const tie = /^-?[0-9]+\.[0-9]50*$/.test(exact);
  if (tie) return ((tenths % 2 === 0 ? tenths : tenths + 1) / 10).toFixed(1);
  return p.toFixed(1);
}

// A number as the log writes it: a whole number above a resolution of one
// year ("%.0f"), else up to six significant digits ("%g").
function numberText(v, res) {
  return res > 1 ? String(roundHalfEven(v)) : String(Number(v.toPrecision(6)));
}

// The calendar value of 0 BP: a date x is 1950.5 - x years BP.
const present = 1950.5;

// The ways the log labels a date x (a point on the calendar axis, year AD N
// running from N to N + 1 and 1 BC from 0 to 1), as the switches -b and -g
// choose them:
//   bcad       the year BC (1.5 - x) or AD (x - 0.5), at a resolution of one
//              year or less 1 - x BC or x AD (the default)
//   bp         1950.5 - x, followed by "BP" (-b1)
//   signed     x itself (-g1)
//   signed-bp  1950.5 - x without "BP" (-b1 -g1)
const conventions = ["bcad", "bp", "signed", "signed-bp"];

// The log's label of a date x in one convention at resolution res.
function dateLabel(x, res, convention = "bcad") {
  switch (convention) {
    case "bp":
      return numberText(present - x, res) + " BP";
    case "signed":
      return numberText(x, res);
    case "signed-bp":
      return numberText(present - x, res);
    default: {
      const whole = res > 1;
      const v = x >= 1 ? (whole ? x - 0.5 : x) : whole ? 1.5 - x : 1 - x;
      return numberText(v, res) + (x >= 1 ? " AD" : " BC");
    }
  }
}

// The label of a value of an item of the given kind: dates as the log labels
// them in the convention given, other quantities (intervals, numbers) as they
// are.
function valueLabel(x, type, res, convention = "bcad") {
  if (type === "date") return dateLabel(x, res, convention);
  return numberText(x, res);
}

// The convention in which the log labelled the dates of one section of an
// item (its likelihood or posterior, whose comments are the log's lines), or
// null when its lines show no range to tell it by: the first convention in
// which every range of some level appears in those lines, start and end.
function sectionConvention(section, res) {
  const lines = (section.comment || []).map((l) => l.trim());
  for (const convention of conventions) {
    for (let k = 1; k <= 3; k++) {
      const ranges = (section.range || [])[k] || [];
      const found = ranges.length > 0 && ranges.every((r) => {
        const from = typeof r[0] === "number" ? dateLabel(r[0], res, convention) + " " : "";
        const to = typeof r[1] === "number" ? " " + dateLabel(r[1], res, convention) : "";
        return lines.some((l) => l.startsWith(from) && l.endsWith(to));
      });
      if (found) return convention;
    }
  }
  return null;
}

// The text table that the program reads: the one next to the program built
// here (build/bin/calstr.h, which the run's log takes its words from and a
// user may edit), or the shipped one while no build has put one there.
function textTableFile() {
  const root = path.join(__dirname, "..", "..");
  const built = path.join(root, "build", "bin", "calstr.h");
  return fs.existsSync(built) ? built : path.join(root, "runfiles", "calstr.h");
}

// The program's text table: a Map from each text's number to its text, so
// that a script finds the program's own messages (warnings) by their number
// and forms labels in its words rather than in a copy of them. Throws when
// the table cannot be read.
function readTexts(file = textTableFile()) {
  const texts = new Map();
  for (const line of fs.readFileSync(file, "utf8").split(/\r?\n/)) {
    const m = /^#define\s+\S+\s+([0-9]+)\s+\/\*(.*)\*\/\s*$/.exec(line);
    if (m) texts.set(Number(m[1]), m[2]);
  }
  return texts;
}

// The warnings of the run itself (item 0), in both its sections, in the
// order the result file gives them.
function runWarnings(result) {
  const q = result.qmd[0] || {};
  return [q.likelihood, q.posterior].flatMap((s) => (s && Array.isArray(s.warning) ? s.warning : []));
}

module.exports = {
  readTexts,
  runWarnings,
  stem,
  readResult,
  readSummary,
  parseRecord,
  itemLabel,
  resolution,
  roundHalfEven,
  percentText,
  numberText,
  dateLabel,
  valueLabel,
  conventions,
  sectionConvention,
};
