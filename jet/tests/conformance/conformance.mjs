// Conformance of jetdb with two independent Jet readers, mdbtools and mdb-reader, over the corpus
// of Access-made files: for every file, the same tables; for every table (user and system), the
// same columns, the same number of rows and the same values. Where a reference reader is known to
// be wrong, the output says so and the value is held to the other reader.
//
// Environment: SINGARA_CORPUS_DIR (the corpus; without it the test is skipped: exit status 77),
// SINGARA_REQUIRE_CORPUS=1 (a missing corpus, mdbtools or mdb-reader is a failure), SINGARA_JETDB
// (the jetdb binary; without it the two references are compared with each other, which checks the
// harness), SINGARA_JETDB_REQUIRED=1 (a missing jetdb is a failure), SINGARA_MDB_READER_DIR (the
// mdb-reader package folder; SINGARA_MDB_READER_DEFAULT when that is unset).
//
// Run: node jet/tests/conformance/conformance.mjs [file-name-filter]

import { test, describe, after } from "node:test";
import assert from "node:assert/strict";
import {
  existsSync, readdirSync, mkdtempSync, writeFileSync, rmSync, openSync, readSync, closeSync, fstatSync, copyFileSync,
} from "node:fs";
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
const required = process.env.SINGARA_REQUIRE_CORPUS === "1";
if (!corpus || !existsSync(corpus)) {
  const missing = `no Jet corpus at ${corpus || "(SINGARA_CORPUS_DIR unset)"}`;
  if (required) {
    console.log(`FAIL: SINGARA_REQUIRE_CORPUS=1 and ${missing}`);
    process.exit(1);
  }
  console.log(`SKIP: ${missing}: corpus cases skipped`);
  process.exit(77);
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
if (required) {
  if (!mdbtools) test("mdbtools is installed", () => assert.fail("SINGARA_REQUIRE_CORPUS=1 and no mdb-json"));
  if (!mdbReader) test("mdb-reader is installed", () => assert.fail(`SINGARA_REQUIRE_CORPUS=1 and no mdb-reader at ${mdbReaderDir}`));
}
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

// A database jetdb itself writes, with what the corpus lacks: every column type at its limits,
// dates before 1899-12-30 and in the year 9999, empty and non-BMP text, a memo over 200,000
// characters, and a table of fixed-size columns only. It holds the writer to the same readers and
// puts the references' known faults to work.
const WRITTEN = "written.mdb";
const WRITTEN_SQL = [
  "CREATE TABLE Kinds (ID COUNTER, B BYTE, I SHORT, L LONG, S SINGLE, D DOUBLE, C CURRENCY, Y YESNO, " +
    "T DATETIME, X TEXT(255), M MEMO, O LONGBINARY)",
  "INSERT INTO Kinds (B, I, L, S, D, C, Y, T, X, M) VALUES (255, -32768, -2147483648, 1.1, 0.1, " +
    "-123456789.1234, True, #1899-12-30 06:00:00#, 'Мир \"hi\" \\ o''k', 'memo')",
  "INSERT INTO Kinds (B, I, L, S, D, C, Y, T, X, M) VALUES (0, 32767, 2147483647, 3.4e38, " +
    "1.7976931348623157e308, 99999999999.9999, False, #1753-01-01 00:00:00#, '', '')",
  "INSERT INTO Kinds (S, D, T, X) VALUES (-1.5e-30, -4.9e-324, #1899-12-29 18:00:00#, '漢字 😀')",
  "INSERT INTO Kinds (T) VALUES (#1850-06-15 13:14:15#)",
  "INSERT INTO Kinds (T) VALUES (#9999-12-31 23:59:59#)",
  `INSERT INTO Kinds (M) VALUES ('${"long memo ".repeat(25000)}')`,
  "CREATE TABLE Fixed (ID LONG, T DATETIME, A DOUBLE)",
  ...Array.from({ length: 40 }, (_, i) => `INSERT INTO Fixed VALUES (${i}, #2001-02-${String(1 + (i % 28)).padStart(2, "0")} 10:20:30#, ${i / 8})`),
];

function writeDatabase() {
  if (!jet || filter && !WRITTEN.includes(filter)) return null;
  const dir = mkdtempSync(path.join(tmpdir(), "jet-conformance-written-"));
  process.on("exit", () => rmSync(dir, { recursive: true, force: true }));
  const file = path.join(dir, WRITTEN);
  const made = jet.run(["create", file]);
  const filled = made.status === 0 ? jet.run(["sql", file, "-"], WRITTEN_SQL.join("\n") + "\n") : made;
  if (made.status !== 0 || filled.status !== 0) {
    test(`${WRITTEN}: jetdb writes it`, () => assert.fail(`jetdb create/sql failed: ${filled.stderr}`));
    return null;
  }
  return file;
}

const written = writeDatabase();
const databases = [...files.map((f) => [f, path.join(corpus, f)]), ...(written ? [[WRITTEN, written]] : [])];

for (const [file, full] of databases) {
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
      if (subject === jet) {
        const text = jet.run(["schema", full, ...(password ? ["--password", password] : [])]);
        assert.equal(text.status, 0, `jetdb schema (as text) failed: ${text.stderr}`);
        for (const name of own.user) assert.ok(text.stdout.includes(name), `jetdb schema (as text) names table ${name}`);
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

    // jetdb's schema and mdbtools' keys, read once for the file.
    const schemas = {};
    const schemaOf = () => {
      if (!("jet" in schemas)) schemas.jet = jet.schema(full, opts);
      return schemas.jet;
    };
    const keysOf = () => {
      if (!("mdbtools" in schemas)) schemas.mdbtools = mdbtools ? mdbtools.keys(full) : null;
      return schemas.mdbtools;
    };
    const mdbtoolsListed = mdbtools && listed.get(mdbtools);
    const userTables = new Set(mdbtoolsListed && !(mdbtoolsListed instanceof Error) ? mdbtoolsListed.user : []);
    // A private copy for the writable opens of `jetdb sql`.
    const copyDir = mkdtempSync(path.join(tmpdir(), "jet-conformance-sql-"));
    const copied = path.join(copyDir, path.basename(full));
    copyFileSync(full, copied);
    after(() => rmSync(copyDir, { recursive: true, force: true }));
    const copy = () => copied;
    const ctx = { full, file, opts, jet4: isJet4(full), schemaOf, keysOf, userTables, copy };

    if (jet) test("relationships", (t) => compareRelationships(t, ctx));

    const tables = new Set();
    for (const v of listed.values()) if (!(v instanceof Error)) v.all.forEach((n) => tables.add(n));
    for (const table of sorted(tables)) {
      const todo = expectedFailure(file, table);
      test(`table ${table}`, todo ? { todo: todo.reason } : {}, (t) => compareTable(t, ctx, table));
    }
  });
}

function compareTable(t, ctx, table) {
  const { full, opts } = ctx;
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
  if (subject === jet) compareSchema(t, ctx, table, columns, cols.get(mdbReader), cols.get(mdbtools));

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
  // The same rows through SQL over a writable open of a copy: the path the programs read by.
  if (subject === jet && ctx.copy) {
    const sqlRows = jet.sqlRows(ctx.copy(), table, columns, opts);
    const res = compareRows({ name: "jetdb sql", rows: sqlRows }, { name: "jetdb export", rows: subjectRows }, columns);
    for (const p of res.problems) problems.push(`jetdb sql against jetdb export: ${p}`);
  }
  if (problems.length) assert.fail(problems.join("\n"));
}

function isJet4(full) {
  return readBytes(full, 0x14, 1)[0] >= 1;
}

// Column types by their stored codes, in mdb-reader's names.
const TYPE_CODE = {
  1: "boolean", 2: "byte", 3: "integer", 4: "long", 5: "currency", 6: "float", 7: "double", 8: "datetime",
  9: "binary", 10: "text", 11: "ole", 12: "memo", 15: "repid", 16: "numeric",
};
const FLAG = { fixed: 0x01, nullable: 0x02, autoLong: 0x04, autoUUID: 0x40 };

// jetdb's schema of one table against mdb-reader's columns (type, size, flags, precision) and
// mdb-schema's (type, text size in characters, indexes, primary key).
function compareSchema(t, ctx, table, columns, mr, mt) {
  const schema = ctx.schemaOf();
  const jt = schema.tables.find((x) => x.name === table);
  assert.ok(jt, `jetdb schema --system lists ${table}`);
  assert.deepEqual(jt.columns.map((c) => c.name), columns.map((c) => c.name), "column names in jetdb schema");
  jt.columns.forEach((jc, i) => {
    const what = `column ${jc.name}`;
    if (mr) {
      const c = mr[i];
      assert.equal(TYPE_CODE[jc.type_code] ?? `code ${jc.type_code}`, c.type, `${what}: type in jetdb and mdb-reader`);
      if (c.type === "boolean" && c.size === 0 && jc.length !== 0) {
        // The column entry of a Yes/No column stores a size of 1; mdb-reader gives every Yes/No 0.
        t.diagnostic(`mdb-reader is wrong here: it gives Yes/No ${jc.name} size 0, the definition stores ${jc.length}`);
      } else {
        assert.equal(jc.length, c.size, `${what}: size in jetdb and mdb-reader`);
      }
      for (const [flag, bit] of Object.entries(FLAG)) {
        const theirs = flag === "fixed" ? c.fixedLength : c[flag];
        assert.equal(Boolean(jc.flags & bit), Boolean(theirs), `${what}: flag ${flag} in jetdb and mdb-reader`);
      }
      if (c.type === "numeric") {
        assert.deepEqual([jc.precision, jc.scale], [c.precision, c.scale], `${what}: precision and scale`);
      }
    }
    if (mt) {
      const c = mt[i];
      if (c.type === null) {
        const code = /^Unknown_([0-9A-Fa-f]{4})$/.exec(c.typeText);
        if (code) assert.equal(jc.type_code, parseInt(code[1], 16), `${what}: type code in jetdb and mdbtools`);
      } else {
        assert.equal(TYPE_CODE[jc.type_code], c.type, `${what}: type in jetdb and mdbtools`);
      }
      if (c.type === "text") {
        assert.equal(jc.length / (ctx.jet4 ? 2 : 1), c.chars, `${what}: text size in characters in jetdb and mdbtools`);
      }
      if (c.type === "numeric") {
        assert.deepEqual([jc.precision, jc.scale], [c.precision, c.scale], `${what}: precision and scale in jetdb and mdbtools`);
      }
    }
  });
  if (mdbReader && mr) {
    assert.equal(jt.rows, mdbReader.rowCount(ctx.full, table, ctx.opts), "row count of the definition in jetdb and mdb-reader");
  }

  // Indexes: mdb-schema prints the plain indexes by name and the primary key by its columns, for
  // user tables only.
  const keys = ctx.keysOf();
  if (!keys || !ctx.userTables.has(table)) return;
  const theirs = keys.get(table) ?? { indexes: [], primaryKey: null, foreignKeys: [] };
  const colsOf = (i) => i.columns.map((c) => c.name + (c.ascending ? "" : " DESC"));
  const ours = jt.indexes.filter((i) => !i.foreign_key && !i.primary_key)
    .map((i) => ({ name: i.name, columns: colsOf(i) }));
  const gaps = jt.columns.some((c, i) => c.number !== (i === 0 ? jt.columns[0].number : jt.columns[i - 1].number + 1)) ||
    (jt.columns.length > 0 && jt.columns[0].number !== 0);
  const byName = (a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0);
  const theirIndexes = theirs.indexes.map((i) => {
    const ourIndex = ours.find((o) => o.name === i.name);
    if (i.columns.length === 0 && ourIndex && ourIndex.columns.length > 0 && gaps) {
      t.diagnostic(`mdbtools is wrong here: it prints index ${i.name} without columns (the table has deleted ` +
        `columns, so column numbers have gaps); jetdb's columns ${ourIndex.columns.join(", ")} are not checked`);
      return { name: i.name, columns: ourIndex.columns };
    }
    return { name: i.name, columns: i.columns };
  });
  assert.deepEqual([...ours].sort(byName), [...theirIndexes].sort(byName), "plain indexes in jetdb and mdbtools");
  const pks = jt.indexes.filter((i) => i.primary_key);
  assert.ok(pks.length <= 1, "at most one primary key");
  assert.deepEqual(pks.length ? colsOf(pks[0]) : null, theirs.primaryKey, "primary key columns in jetdb and mdbtools");
  for (const pk of pks) assert.ok(pk.unique, "a primary key is a unique index");
}

// jetdb's relationships against MSysRelationships as mdb-reader reads it; mdb-schema's foreign keys
// must be among them (it shows at most one a table); every relationship that enforces integrity
// has its foreign-key index on both tables, with the cascade flags of the relationship.
function compareRelationships(t, ctx) {
  const schema = ctx.schemaOf();
  const key = (r) => JSON.stringify([r.name, r.table, r.column, r.referenced_table, r.referenced_column, r.grbit]);
  const ours = schema.relationships.map(key).sort();
  if (mdbReader) {
    assert.deepEqual(ours, mdbReader.relationships(ctx.full, ctx.opts).map(key).sort(),
      "relationships in jetdb and MSysRelationships read by mdb-reader");
  }
  const keys = ctx.keysOf();
  if (keys) {
    let shown = 0;
    for (const [table, k] of keys) {
      for (const fk of k.foreignKeys) {
        shown++;
        const rel = schema.relationships.find((r) => r.table === table && r.referenced_table === fk.referencedTable &&
          fk.columns.length === 1 && r.column === fk.columns[0] && r.referenced_column === fk.referencedColumns[0]);
        assert.ok(rel, `mdb-schema's foreign key ${table}(${fk.columns}) -> ${fk.referencedTable} is among jetdb's relationships`);
        assert.equal(fk.cascadeUpdate, Boolean(rel.grbit & 0x100), `cascade update of ${rel.name}`);
        assert.equal(fk.cascadeDelete, Boolean(rel.grbit & 0x1000), `cascade delete of ${rel.name}`);
      }
    }
    const enforced = schema.relationships.filter((r) => !(r.grbit & 0x2)).length;
    if (shown < enforced) {
      t.diagnostic(`mdbtools is wrong here (known fault: mdb-schema shows at most one relationship a table): ` +
        `it shows ${shown} of ${enforced}; the rest are held to mdb-reader`);
    }
  }
  for (const r of schema.relationships.filter((x) => !(x.grbit & 0x2))) {
    const foreign = schema.tables.find((x) => x.name === r.table);
    const primary = schema.tables.find((x) => x.name === r.referenced_table);
    assert.ok(foreign && primary, `both tables of ${r.name} are in jetdb's schema`);
    const fk = foreign.indexes.find((i) => i.foreign_key && !i.primary_side && i.related_table === r.referenced_table &&
      i.columns.some((c) => c.name === r.column));
    assert.ok(fk, `${r.table} has the foreign-key index of ${r.name}`);
    assert.equal(fk.cascade_update, Boolean(r.grbit & 0x100), `cascade update of ${r.name} in its index`);
    assert.equal(fk.cascade_delete, Boolean(r.grbit & 0x1000), `cascade delete of ${r.name} in its index`);
    assert.ok(primary.indexes.some((i) => i.foreign_key && i.primary_side && i.related_table === r.table && i.unique),
      `${r.referenced_table} has the unique primary-side index of ${r.name}`);
  }
}

// jetdb's failures: a message on stderr and a non-zero exit, never a crash.
if (jet && files.length) {
  test("jetdb reports errors", () => {
    const dir = mkdtempSync(path.join(tmpdir(), "jet-conformance-"));
    try {
      const sample = path.join(corpus, files.find((f) => !passwordOf(f)) ?? files[0]);
      const firstPage = readBytes(sample, 0, 4096);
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

  // Damaged copies of a corpus file through every command: each either succeeds with well-formed
  // output or fails with a message, and never crashes (the engine's own damage tests are in
  // jet/fuzz; this is the tool around it).
  test("jetdb on damaged files", () => {
    const dir = mkdtempSync(path.join(tmpdir(), "jet-conformance-"));
    try {
      const name = files.includes("indexTestV2000.mdb") ? "indexTestV2000.mdb" : files.find((f) => !passwordOf(f));
      const sound = readBytes(path.join(corpus, name));
      const page = sound[0x14] === 0 ? 2048 : 4096;
      const tables = jet.tables(path.join(corpus, name), { system: true });
      const damage = {
        "catalog page zeroed": (b) => b.fill(0, 2 * page, 3 * page),
        "cut in the middle": (b) => b.subarray(0, Math.floor(b.length / 2) + 100),
        "data pages scribbled": (b) => { for (let i = 3 * page + 17; i < b.length; i += 997) b[i] ^= 0x5A; return b; },
        "every definition page's counts at their maximum": (b) => {
          for (let p = 1; (p + 1) * page <= b.length; p++) if (b[p * page] === 2) b.fill(0xFF, p * page + 8, p * page + 64);
          return b;
        },
      };
      for (const [what, hurt] of Object.entries(damage)) {
        const file = path.join(dir, "damaged.mdb");
        writeFileSync(file, hurt(Buffer.from(sound)) ?? sound);
        for (const args of [["tables", file, "--system"], ["schema", file, "--json", "--system"], ["schema", file],
          ...tables.map((t) => ["export", file, t])]) {
          const r = jet.run(args);
          const where = `jetdb ${args[0]} ${args.slice(2).join(" ")} on a file with its ${what}`;
          assert.equal(r.signal, null, `${where}: crashed`);
          if (r.status !== 0) {
            assert.match(r.stderr, /\S/, `${where}: failed without a message`);
          } else if (args[0] === "export") {
            for (const line of r.stdout.split("\n").filter(Boolean)) JSON.parse(line);
          } else if (args.includes("--json")) {
            JSON.parse(r.stdout);
          }
        }
      }
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
}

function readBytes(file, offset = 0, length = Infinity) {
  const fd = openSync(file, "r");
  try {
    const size = Math.min(length, fstatSync(fd).size - offset);
    const b = Buffer.alloc(Math.max(0, size));
    readSync(fd, b, 0, b.length, offset);
    return b;
  } finally {
    closeSync(fd);
  }
}
