// Conformance of jetdb with two independent Jet readers, mdbtools and mdb-reader, over the corpus
// of Access-made files: for every file, the same tables; for every table (user and system), the
// same columns, the same number of rows and the same values. Where a reference reader is known to
// be wrong, the output says so and the value is held to the other reader.
//
// Environment: SINGARA_CORPUS_DIR (the corpus; without it the test is skipped), SINGARA_JETDB
// (the jetdb binary; without it the two references are compared with each other, which checks the
// harness), SINGARA_JETDB_REQUIRED=1 (a missing jetdb is a failure), SINGARA_MDB_READER_DIR (the
// mdb-reader package folder; SINGARA_MDB_READER_DEFAULT when that is unset).
//
// Run: node jet/tests/conformance/conformance.mjs [name-filter]

import { test, describe } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readdirSync, mkdtempSync, writeFileSync, rmSync, openSync, readSync, closeSync } from "node:fs";
import { spawnSync } from "node:child_process";
import { tmpdir } from "node:os";
import path from "node:path";
import { Mdbtools, MdbReader, Jetdb, ReaderFault } from "./readers.mjs";
import { compareRows } from "./compare.mjs";
import { TYPE_KIND } from "./values.mjs";

const PASSWORD = "password";  // of the two *_with-password.mdb files

// Where jetdb is still known to differ: {file, table, reason}. Each entry runs as a "todo" test,
// reported but not failing; everything else is strict.
const EXPECTED_JETDB_FAILURES = [];

const corpus = process.env.SINGARA_CORPUS_DIR;
if (!corpus || !existsSync(corpus)) {
  console.log(`SKIP: no Jet corpus at ${corpus || "(SINGARA_CORPUS_DIR unset)"}; nothing to compare`);
  process.exit(0);
}
const filter = process.argv[2] ?? "";
const files = readdirSync(corpus).filter((f) => /\.(mdb|accdb)$/i.test(f) && f.includes(filter)).sort();

const mdbtools = spawnSync("mdb-json", ["--version"]).status === 0 ? new Mdbtools() : null;
const mdbReaderDir = process.env.SINGARA_MDB_READER_DIR || process.env.SINGARA_MDB_READER_DEFAULT;
const mdbReader = await MdbReader.load(mdbReaderDir);
const jetPath = process.env.SINGARA_JETDB;
const jet = jetPath && existsSync(jetPath) ? new Jetdb(jetPath) : null;

if (!mdbtools) console.log("# mdbtools (mdb-json) is not installed: its comparisons are skipped");
if (!mdbReader) console.log(`# mdb-reader not found at ${mdbReaderDir}: its comparisons are skipped`);
if (!jet) {
  console.log(`# jetdb not found at ${jetPath}: comparing mdbtools with mdb-reader only`);
  if (process.env.SINGARA_JETDB_REQUIRED === "1") {
    test("jetdb is built", () => assert.fail(`no jetdb at ${jetPath}`));
  }
}

// The reader under test, and the readers it is held to.
const subject = jet ?? mdbtools;
const references = [mdbReader, mdbtools].filter((r) => r && r !== subject);

function passwordOf(file) {
  return /_with-password\.mdb$/.test(file) ? PASSWORD : undefined;
}

function sorted(list) {
  return [...list].sort();
}

function expectedFailure(file, table) {
  return EXPECTED_JETDB_FAILURES.find((e) => e.file === file && e.table === table && subject === jet);
}

for (const file of files) {
  const full = path.join(corpus, file);
  const password = passwordOf(file);
  const opts = { password };

  describe(file, () => {
    // Tables are listed by every reader first, so each table gets its own test below.
    const listed = new Map();  // reader -> {user, system} | Error
    for (const r of [subject, ...references]) {
      try {
        listed.set(r, { user: r.tables(full, opts), all: r.tables(full, { ...opts, system: true }) });
      } catch (e) {
        listed.set(r, e);
      }
    }

    test("table names", (t) => {
      const own = listed.get(subject);
      if (own instanceof Error) throw own;
      for (const ref of references) {
        const theirs = listed.get(ref);
        if (theirs instanceof Error) { t.diagnostic(`${ref.name} cannot list tables: ${theirs.message}`); continue; }
        assert.deepEqual(sorted(own.user), sorted(theirs.user), `user tables of ${subject.name} and ${ref.name}`);
        assert.deepEqual(sorted(own.all), sorted(theirs.all), `all tables (--system) of ${subject.name} and ${ref.name}`);
      }
    });

    if (password && jet) {
      test("database password", (t) => {
        if (mdbReader) assert.equal(mdbReader.password(full), PASSWORD, "the password mdb-reader finds in the header");
        for (const args of [[], ["--password", "wrong"]]) {
          const r = jet.run(["tables", full, ...args]);
          assert.equal(r.signal, null, `jetdb tables ${args.join(" ")} crashed`);
          assert.notEqual(r.status, 0, `jetdb opened ${file} with ${args.length ? "a wrong password" : "no password"}`);
          assert.match(r.stderr, /\S/, "a refusal says why on stderr");
        }
        t.diagnostic("neither mdbtools nor mdb-reader checks a database password: both read this file without it");
      });
    }

    const tables = new Set();
    for (const v of listed.values()) if (!(v instanceof Error)) v.all.forEach((n) => tables.add(n));
    for (const table of sorted(tables)) {
      const todo = expectedFailure(file, table);
      test(`table ${table}`, todo ? { todo: todo.reason } : {}, (t) => compareTable(t, full, table, opts));
    }
  });
}

function compareTable(t, full, table, opts) {
  // The columns: every reader names the same columns in the same order; their types (from
  // mdb-reader, or from mdb-schema when mdb-reader cannot read them) say how values are read.
  const cols = new Map();
  for (const r of [mdbReader, mdbtools].filter(Boolean)) {
    try {
      cols.set(r, r.columns(full, table, opts));
    } catch (e) {
      if (!(e instanceof ReaderFault)) throw e;
      t.diagnostic(`${r.name} is wrong here: ${e.message}; checked against the other reader`);
    }
  }
  const columns = cols.get(mdbReader) ?? cols.get(mdbtools);
  if (!columns) { t.diagnostic("no reference reader reads this table's columns: not compared"); return; }
  if (cols.has(mdbReader) && cols.has(mdbtools)) {
    const a = cols.get(mdbReader), b = cols.get(mdbtools);
    assert.deepEqual(b.map((c) => c.name), a.map((c) => c.name), "column names of mdbtools and mdb-reader");
    a.forEach((c, i) => {
      if (b[i].type === null) {
        t.diagnostic(`mdbtools does not know the type of column ${c.name} (${b[i].typeText}); mdb-reader reads it as ${c.type}`);
      } else {
        assert.equal(TYPE_KIND[b[i].type], TYPE_KIND[c.type], `kind of column ${c.name} in mdbtools and mdb-reader`);
      }
    });
  }
  const problems = [];
  let compared = 0;
  let subjectRows;
  try {
    subjectRows = subject.rows(full, table, subject === mdbtools ? cols.get(mdbtools) ?? columns : columns, opts);
  } catch (e) {
    if (subject !== jet && e instanceof ReaderFault) {
      t.diagnostic(`${subject.name} cannot read the rows: ${e.message}`);
      return;
    }
    throw e;
  }
  for (const ref of references) {
    let refRows;
    try {
      refRows = ref.rows(full, table, ref === mdbtools ? cols.get(mdbtools) ?? columns : columns, opts);
    } catch (e) {
      if (!(e instanceof ReaderFault)) throw e;
      t.diagnostic(`${ref.name} is wrong here: ${e.message}; checked against the other reader`);
      continue;
    }
    compared++;
    const res = compareRows({ name: subject.name, rows: subjectRows }, { name: ref.name, rows: refRows }, columns);
    for (const n of res.notes) t.diagnostic(`against ${ref.name}: ${n}`);
    for (const p of res.problems) problems.push(`against ${ref.name}: ${p}`);
  }
  if (mdbtools) {
    for (const n of mdbtools.notes) t.diagnostic(`mdbtools is wrong here: ${n}`);
    mdbtools.notes.clear();
  }
  if (compared === 0) t.diagnostic(`no reference reader reads the rows of ${table}: its ${subjectRows.length} rows are not checked`);
  if (problems.length) assert.fail(problems.join("\n"));
}

// jetdb's failures: a message on stderr and a non-zero exit, never a crash.
if (jet && files.length) {
  test("jetdb reports errors", () => {
    const dir = mkdtempSync(path.join(tmpdir(), "jet-conformance-"));
    try {
      const sample = path.join(corpus, files.find((f) => !passwordOf(f)) ?? files[0]);
      const firstPage = Buffer.alloc(4096);
      const fd = openSync(sample, "r");
      readSync(fd, firstPage, 0, firstPage.length, 0);
      closeSync(fd);
      writeFileSync(path.join(dir, "header-only.mdb"), firstPage);
      writeFileSync(path.join(dir, "not-jet.mdb"), "Standard Jet DB? no: plain text\n".repeat(200));
      writeFileSync(path.join(dir, "empty.mdb"), "");
      const cases = [
        ["a table that does not exist", ["export", sample, "NoSuchTable"]],
        ["a file that does not exist", ["tables", path.join(dir, "missing.mdb")]],
        ["a file that is not a database", ["tables", path.join(dir, "not-jet.mdb")]],
        ["an empty file", ["tables", path.join(dir, "empty.mdb")]],
        ["a file cut after its header page", ["export", path.join(dir, "header-only.mdb"), "MSysObjects"]],
      ];
      for (const [what, args] of cases) {
        const r = jet.run(args);
        assert.equal(r.signal, null, `jetdb crashed on ${what}`);
        assert.notEqual(r.status, 0, `jetdb reported success on ${what}`);
        assert.match(r.stderr, /\S/, `jetdb said nothing on stderr about ${what}`);
      }
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
}
