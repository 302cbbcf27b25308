// The comparison rules of the conformance test, held to what they must catch: each known fault of
// a reference reader excuses exactly that fault, and nothing near it; tolerances stop where the
// printed precision stops. A rule that grew lax would let a wrong jetdb pass unnoticed.
//
// Run: node jet/tests/conformance/compare_test.mjs

import { test } from "node:test";
import assert from "node:assert/strict";
import { compareRows } from "./compare.mjs";
import { parseJsonLine, canonicalDecimal, JsonNumber, JsonObject, parseDateTime } from "./values.mjs";

const text = (v) => ({ kind: "text", v });
const bytes = (buf) => ({ kind: "bytes", v: Buffer.from(buf).toString("base64") });
const int = (v) => ({ kind: "int", v: String(v) });
const nul = { kind: "null" };
const at = (s) => parseDateTime(s);
const jetDate = (s) => ({ kind: "date", ms: at(s), exact: false });
const exactDate = (s) => ({ kind: "date", ms: at(s), exact: true });
const mdbtoolsDate = (s) => ({ kind: "date", ms: at(s), exact: false, text: s });
const exactFloat = (v, bits = 64) => ({ kind: "float", v, bits });
const printedFloat = (t, bits = 64) =>
  ({ kind: "float", v: Number(t), bits, text: t, digits: bits === 32 ? [6, 7, 8, 9] : [15, 16, 17] });

const COLUMNS = [{ name: "ID" }, { name: "V" }];

// [what, jetdb's cell, the reference, the reference's cell, whether they count as the same]
const CELLS = [
  ["equal texts", text("Мир"), "mdb-reader", text("Мир"), true],
  ["different texts", text("Мир"), "mdb-reader", text("Мип"), false],
  ["NULL against a value", nul, "mdb-reader", int(0), false],
  ["empty text against NULL, mdb-reader", text(""), "mdb-reader", nul, false],
  ["empty text against NULL, mdbtools (it prints empty as NULL)", text(""), "mdbtools", nul, true],
  ["text cut at its zero character by mdbtools", text("Table1\0"), "mdbtools", text("Table1"), true],
  ["text cut short elsewhere by mdbtools", text("Table1x"), "mdbtools", text("Table1"), false],
  ["binary cut at a zero byte by mdbtools", bytes([0xac, 0x39, 0, 1]), "mdbtools", bytes([0xac, 0x39]), true],
  ["binary starting with a zero byte, NULL in mdbtools", bytes([0, 1]), "mdbtools", nul, true],
  ["a character past U+FFFF as two question marks by mdbtools", text("漢 😀"), "mdbtools", text("漢 ??"), true],
  ["question marks where jetdb has plain text", text("漢 ab"), "mdbtools", text("漢 ??"), false],
  ["two question marks from mdb-reader", text("漢 😀"), "mdb-reader", text("漢 ??"), false],
  ["binary starting otherwise, NULL in mdbtools", bytes([1, 0]), "mdbtools", nul, false],
  ["the same cut against mdb-reader", text("Table1\0"), "mdb-reader", text("Table1"), false],
  ["a long memo cut near 200,000 by mdb-json", text("x".repeat(250000)), "mdbtools", text("x".repeat(199999)), true],
  ["a long memo cut far shorter", text("x".repeat(250000)), "mdbtools", text("x".repeat(1500)), false],
  ["whole seconds against the stored milliseconds", jetDate("2004-05-28 17:46:30"), "mdb-reader",
    exactDate("2004-05-28 17:46:29.851"), true],
  ["a second off the stored value", jetDate("2004-05-28 17:46:31"), "mdb-reader",
    exactDate("2004-05-28 17:46:29.851"), false],
  ["rounded against cut seconds", jetDate("2004-05-28 17:46:30"), "mdbtools", mdbtoolsDate("2004-05-28 17:46:29"), true],
  ["two seconds apart", jetDate("2004-05-28 17:46:31"), "mdbtools", mdbtoolsDate("2004-05-28 17:46:29"), false],
  ["a date before 1900 printed as no date by mdbtools", jetDate("1850-06-15 13:14:15"), "mdbtools",
    mdbtoolsDate("1900-01-00 00:00:00"), true],
  ["a date of 1950 printed as no date by mdbtools", jetDate("1950-06-15 13:14:15"), "mdbtools",
    mdbtoolsDate("1900-01-00 00:00:00"), false],
  ["a date before 1899-12-30 read as a plain count of days by mdb-reader", jetDate("1850-06-15 13:14:15"),
    "mdb-reader", exactDate("1850-06-14 10:45:45"), true],
  ["a date before 1899-12-30 read otherwise wrong by mdb-reader", jetDate("1850-06-15 13:14:15"), "mdb-reader",
    exactDate("1850-06-14 10:45:40"), false],
  ["a double printed round-trip, exactly", exactFloat(444.555), "mdb-reader", exactFloat(444.555), true],
  ["the next double up", exactFloat(0.1), "mdb-reader", exactFloat(0.1 + 2 ** -56), false],
  ["a double against mdb-json's 16 digits", exactFloat(1.7976931348623157e308), "mdbtools",
    printedFloat("1.797693134862316e+308"), true],
  ["a double off in the 15th digit", exactFloat(444.55500000000101), "mdbtools", printedFloat("444.555"), false],
  ["a Single printed shortest", exactFloat(1.1, 32), "mdb-reader", exactFloat(Math.fround(1.1), 32), true],
  ["another Single", exactFloat(1.1000001, 32), "mdb-reader", exactFloat(Math.fround(1.1), 32), false],
];

test("cells: each reference's known faults excuse those faults only", () => {
  for (const [what, ours, reference, theirs, same] of CELLS) {
    const res = compareRows({ name: "jetdb", rows: [[int(1), ours]] }, { name: reference, rows: [[int(1), theirs]] },
      COLUMNS);
    assert.equal(res.problems.length === 0, same, `${what}: ${res.problems.join("; ") || "no difference found"}`);
    if (same && reference === "mdbtools" && JSON.stringify(ours) !== JSON.stringify(theirs) && ours.kind !== "date" &&
        ours.kind !== "float") {
      assert.ok(res.notes.some((n) => n.startsWith("known fault met")), `${what}: the excuse is reported`);
    }
  }
});

test("rows: a set, in any order, and every row counted", () => {
  const rows = [[int(1), text("a")], [int(2), text("b")], [int(2), text("b")]];
  const same = compareRows({ name: "jetdb", rows }, { name: "mdbtools", rows: [rows[2], rows[0], rows[1]] }, COLUMNS);
  assert.deepEqual(same.problems, []);

  const lost = compareRows({ name: "jetdb", rows: rows.slice(0, 2) }, { name: "mdb-reader", rows }, COLUMNS);
  assert.ok(lost.problems.some((p) => /2 rows, mdb-reader 3/.test(p)), "a duplicate row lost is a difference");
  assert.ok(lost.problems.some((p) => /mdb-reader has a row jetdb lacks/.test(p)));

  const changed = compareRows({ name: "jetdb", rows: [[int(1), text("a")], [int(2), text("c")]] },
    { name: "mdb-reader", rows: rows.slice(0, 2) }, COLUMNS);
  assert.equal(changed.problems.length, 1);
  assert.match(changed.problems[0], /V is "c" in jetdb, "b" in mdb-reader/, "the message names the column and both values");
});

test("JSON: numbers keep their text, objects their key order", () => {
  const row = parseJsonLine('{"2":1,"1":922337203685477.5807,"a":[true,null,-0.5e-3],"b":"\\u00e4\\n"}');
  assert.ok(row instanceof JsonObject);
  assert.deepEqual(row.entries.map(([k]) => k), ["2", "1", "a", "b"]);
  assert.ok(row.entries[1][1] instanceof JsonNumber);
  assert.equal(row.entries[1][1].text, "922337203685477.5807");
  assert.equal(row.entries[2][1][2].text, "-0.5e-3");
  assert.equal(row.entries[3][1], "ä\n");
  for (const bad of ['{"a":1,}', '{"a":01}', '{"a":1} x', '{"a":"\u0001"}', "{'a':1}", '{"a":NaN}']) {
    assert.throws(() => parseJsonLine(bad), undefined, bad);
  }
});

test("decimals: one spelling for one number", () => {
  const cases = [["3.5000", "3.5"], ["1.50E+2", "150"], ["-0.000", "0"], ["007.10", "7.1"], ["1e-3", "0.001"],
    ["-922337203685477.5808", "-922337203685477.5808"], ["+12", "12"], ["0", "0"]];
  for (const [input, canonical] of cases) assert.equal(canonicalDecimal(input), canonical, input);
  assert.throws(() => canonicalDecimal("1.2.3"));
  assert.throws(() => canonicalDecimal(""));
});
