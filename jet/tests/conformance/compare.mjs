// Row sets compared cell by cell, with the reference readers' known faults.
//
// Rows are compared as a multiset: mdbtools returns overflow rows out of order, and no reader
// promises an order. Rows are first paired on the cells that must match exactly, then checked on
// the cells that allow a tolerance (see sameValue in values.mjs).

import { exactKey, sameValue, show, formatMs, DATE_1900 } from "./values.mjs";

// What a reader is known to get wrong, as a relaxation of the comparison with that reader only:
// `accepts(faulty, other)` says whether a difference is this fault. Each use is reported in the
// test's output; the comparison with the other reader stays strict.
export const KNOWN_FAULTS = {
  mdbtools: [
    {
      // Seen: everything before 1899-12-30, and from the year 5000 on, printed as "1900-01-00".
      id: "mdbtools-dates-out-of-range",
      text: "mdbtools prints dates before 1900 or after 4000 wrongly",
      accepts: (faulty, other) => faulty.kind === "date" && other.kind === "date" &&
        (other.ms < DATE_1900 || other.ms >= DATE_4001),
      detail: (faulty, other) => `${formatMs(other.ms)} printed as ${faulty.text ?? formatMs(faulty.ms)}`,
    },
    {
      // The corpus holds such values in MSysACEs.SID, MSysQueries.Order, MSysNameMap.Name and
      // MSysAccessObjects.Data: mdb-reader and the bytes of the rows agree on the whole value.
      // mdb-json also leaves out what is left empty, so an empty text reads as NULL.
      id: "mdbtools-cut-at-zero",
      text: "mdbtools ends a text or binary value at its first zero byte, and prints what is left empty as NULL",
      accepts: (faulty, other) => {
        if (other.kind !== "text" && other.kind !== "bytes") return false;
        const whole = payload(other);
        if (faulty.kind === "null") return whole.length === 0 || whole[0] === "\0";
        if (faulty.kind !== other.kind) return false;
        const part = payload(faulty);
        return part.length < whole.length && whole.startsWith(part) && whole[part.length] === "\0";
      },
      detail: (faulty, other) => `${show(other)} read as ${show(faulty)}`,
    },
    {
      // Cut at 200,000 bytes: as many characters of a plain text, down to a quarter of that for a
      // text of four-byte UTF-8 characters.
      id: "mdbtools-long-values-cut",
      text: "mdb-json cuts values over 200,000 bytes",
      accepts: (faulty, other) => {
        if (faulty.kind !== other.kind || (faulty.kind !== "text" && faulty.kind !== "bytes")) return false;
        const part = payload(faulty), whole = payload(other);
        return part.length >= 50000 && part.length <= 200000 && part.length < whole.length && whole.startsWith(part);
      },
      detail: (faulty, other) => `a value of ${payload(other).length} bytes or characters cut to ${payload(faulty).length}`,
    },
    {
      // Each UTF-16 unit of a character past U+FFFF (a surrogate) comes out as "?".
      id: "mdbtools-astral-as-question-marks",
      text: "mdbtools prints each half of a character past U+FFFF as \"?\"",
      accepts: (faulty, other) => faulty.kind === "text" && other.kind === "text" &&
        ASTRAL.test(other.v) && faulty.v === astralAsQuestionMarks(other.v),
      detail: (faulty, other) => `${show(other)} printed as ${show(faulty)}`,
    },
  ],
  "mdb-reader": [
    {
      // Jet keeps a date before 1899-12-30 as minus its whole days, minus the time of day as a
      // fraction; mdb-reader reads the double as one signed count of days, which mirrors the
      // time of day and moves the day (1850-06-15 13:14:15 comes out as 1850-06-14 10:45:45).
      id: "mdb-reader-negative-dates",
      text: "mdb-reader reads dates before 1899-12-30 as a plain count of days",
      accepts: (faulty, other) => {
        if (faulty.kind !== "date" || other.kind !== "date" || !(other.ms < DATE_1899_12_30)) return false;
        const d = (other.ms - DATE_1899_12_30) / DAY;
        const misread = DATE_1899_12_30 + (2 * Math.floor(d) - d) * DAY;
        return Math.abs(faulty.ms - misread) < 1000;
      },
      detail: (faulty, other) => `${formatMs(other.ms)} read as ${formatMs(faulty.ms)}`,
    },
  ],
};

const ASTRAL = /[\u{10000}-\u{10FFFF}]/u;
const astralAsQuestionMarks = (text) => text.replace(/[\u{10000}-\u{10FFFF}]/gu, "??");

const DAY = 86400000;
const DATE_4001 = Date.UTC(4001, 0, 1);
const DATE_1899_12_30 = Date.UTC(1899, 11, 30);

// The pairing key of a cell as a reader with these faults may print it: a text or binary value up
// to its first zero byte and no longer than 1000 (a NULL is the empty value).
const WEAK_KEYS = {
  mdbtools: (cell) => {
    if (cell.kind !== "text" && cell.kind !== "bytes" && cell.kind !== "null") return null;
    const v = cell.kind === "null" ? "" : cell.kind === "text" ? astralAsQuestionMarks(cell.v) : payload(cell);
    const cut = v.indexOf("\0");
    return "tb:" + (cut < 0 ? v : v.slice(0, cut)).slice(0, 1000);
  },
};

// A text value as is, a binary one as a string of its bytes (one character a byte).
function payload(cell) {
  return cell.kind === "bytes" ? Buffer.from(cell.v, "base64").toString("latin1") : cell.v;
}

// Compares the rows of `subject` (a reader's name and its rows) with those of `reference`.
// `columns` are the table's columns (names for the messages). Returns {problems: [text], notes:
// [text]}: a problem is a difference no known fault explains; a note says where a known fault was
// met or a column could not be compared.
export function compareRows(subject, reference, columns) {
  const problems = [];
  const notes = new Set();
  const faults = [
    ...(KNOWN_FAULTS[subject.name] ?? []).map((f) => ({ ...f, faultyIsSubject: true })),
    ...(KNOWN_FAULTS[reference.name] ?? []).map((f) => ({ ...f, faultyIsSubject: false })),
  ];

  // Columns that one of the two cannot decode are left out, and said so.
  const skipped = new Set();
  for (const rows of [subject.rows, reference.rows]) {
    for (const row of rows) row.forEach((c, i) => { if (c.kind === "skip") skipped.add(i); });
  }
  for (const i of skipped) {
    notes.add(`column ${columns[i].name}: not decoded by ${whoSkips(subject, reference, i)}; its values are not compared here`);
  }

  const weakKeys = [WEAK_KEYS[subject.name], WEAK_KEYS[reference.name]].filter(Boolean);
  const keyOf = (row) => row.map((c, i) => {
    if (skipped.has(i)) return "";
    for (const weak of weakKeys) {
      const k = weak(c);
      if (k !== null) return k;
    }
    return exactKey(c);
  }).join("\u0001");

  const met = new Map();  // known faults met, by fault and column
  const cellsMatch = (s, r, record) => {
    for (let i = 0; i < s.length; i++) {
      if (skipped.has(i) || sameValue(s[i], r[i])) continue;
      const fault = faults.find((f) => (f.faultyIsSubject ? f.accepts(s[i], r[i]) : f.accepts(r[i], s[i])));
      if (!fault) return false;
      if (record) {
        const [faulty, other] = fault.faultyIsSubject ? [s[i], r[i]] : [r[i], s[i]];
        const k = `${fault.id}\u0000${columns[i].name}`;
        if (!met.has(k)) met.set(k, { fault, column: columns[i].name, count: 0, example: fault.detail(faulty, other) });
        met.get(k).count++;
      }
    }
    return true;
  };

  const buckets = new Map();
  reference.rows.forEach((row) => {
    const k = keyOf(row);
    if (!buckets.has(k)) buckets.set(k, []);
    buckets.get(k).push(row);
  });
  const unmatched = [];
  for (const row of subject.rows) {
    const bucket = buckets.get(keyOf(row)) ?? [];
    const j = bucket.findIndex((r) => cellsMatch(row, r, false));
    if (j < 0) { unmatched.push(row); continue; }
    cellsMatch(row, bucket[j], true);
    bucket.splice(j, 1);
  }
  const left = [...buckets.values()].flat();

  if (subject.rows.length !== reference.rows.length) {
    problems.push(`${subject.name} has ${subject.rows.length} rows, ${reference.name} ${reference.rows.length}`);
  }
  // For each row without a partner, the nearest row of the other side and the cells that differ.
  for (const row of unmatched.slice(0, 5)) {
    let best = null, bestDiff = null;
    const explained = (s, r) => faults.some((f) => (f.faultyIsSubject ? f.accepts(s, r) : f.accepts(r, s)));
    for (const r of left) {
      const diff = [];
      row.forEach((c, i) => { if (!skipped.has(i) && !sameValue(c, r[i]) && !explained(c, r[i])) diff.push(i); });
      if (!bestDiff || diff.length < bestDiff.length) { best = r; bestDiff = diff; }
    }
    if (!best) {
      problems.push(`${subject.name} has a row ${reference.name} lacks: ${showRow(row, columns)}`);
    } else {
      problems.push(`a row differs (${showRow(row, columns, 3)}): ` + bestDiff.map((i) =>
        `${columns[i].name} is ${show(row[i])} in ${subject.name}, ${show(best[i])} in ${reference.name}`).join("; "));
    }
  }
  if (unmatched.length > 5) problems.push(`... and ${unmatched.length - 5} more rows differ`);
  if (unmatched.length === 0) {
    for (const r of left.slice(0, 5)) problems.push(`${reference.name} has a row ${subject.name} lacks: ${showRow(r, columns)}`);
  }
  for (const m of met.values()) {
    notes.add(`known fault met (${m.fault.text}): column ${m.column}, ${m.count} value(s), e.g. ${m.example}; ` +
      `those values are held to the other reader`);
  }
  return { problems, notes: [...notes] };
}

function whoSkips(subject, reference, i) {
  const by = [];
  if (subject.rows.some((r) => r[i].kind === "skip")) by.push(subject.name);
  if (reference.rows.some((r) => r[i].kind === "skip")) by.push(reference.name);
  return by.join(" or ");
}

function showRow(row, columns, limit = 6) {
  const parts = row.slice(0, limit).map((c, i) => `${columns[i].name}=${show(c)}`);
  return parts.join(", ") + (row.length > limit ? ", ..." : "");
}
