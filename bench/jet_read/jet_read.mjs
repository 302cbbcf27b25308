// Read speed of jetdb against mdb-json (mdbtools 1.0), measured in the same run on the same
// files. Two workloads:
//   corpus: every table of every corpus file (user and system tables), one process a table;
//   songs:  one table of 20,000 rows (text, numbers, dates, currency, memo) that jetdb itself
//           writes once into the work folder, exported whole, one process an export;
//   wide:   one table of 131,072 rows (Long, two Cyrillic texts of 100 and 200 characters,
//           Date/Time, Double) made by doubling one row 17 times with INSERT ... SELECT, exported
//           whole; five rounds of each tool, the median export time of each.
// Each tool runs round after round until it has run for the asked time; rounds alternate between
// the tools so that both see the same machine load and a warm page cache.
//
// Usage: node bench/jet_read/jet_read.mjs --jetdb PATH [--corpus DIR] [--seconds N] [--work DIR]
//                                          [--only corpus,songs,wide]
// Prints rows/s of each tool and their ratio; exits 1 if a tool fails or the two disagree on a
// table's row count.

import { spawnSync } from "node:child_process";
import { readdirSync, existsSync, mkdirSync, renameSync, rmSync, openSync, closeSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const opt = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 && i + 1 < args.length ? args[i + 1] : fallback;
};
const corpus = opt("--corpus", process.env.SINGARA_CORPUS_DIR ?? path.resolve(here, "../../../shared/jet-corpus"));
const jetdb = opt("--jetdb", process.env.SINGARA_JETDB);
const seconds = Number(opt("--seconds", "5"));
const workDir = opt("--work", path.join(tmpdir(), "singara-jet-read-bench"));
const only = new Set(opt("--only", "corpus,songs,wide").split(","));

if (!jetdb || !existsSync(jetdb)) {
  console.error(`jetdb not found (${jetdb}); pass --jetdb PATH`);
  process.exit(2);
}
if (only.has("corpus") && !existsSync(corpus)) {
  console.error(`no corpus at ${corpus}`);
  process.exit(2);
}

const PASSWORD = "password";
const passwordArgs = (file) => (/_with-password\.mdb$/.test(file) ? ["--password", PASSWORD] : []);

function run(cmd, argv, input) {
  const r = spawnSync(cmd, argv, { maxBuffer: 1 << 30, input });
  if (r.status !== 0) {
    throw new Error(`${cmd} ${argv.join(" ")} exited with ${r.status ?? r.signal}: ${String(r.stderr).slice(0, 200)}`);
  }
  return r.stdout;
}

function countLines(buf) {
  let n = 0;
  for (let i = buf.indexOf(10); i >= 0; i = buf.indexOf(10, i + 1)) n++;
  return n;
}

// The corpus workload: (file, table) pairs both tools list.
const corpusWork = [];
for (const f of only.has("corpus") ? readdirSync(corpus) : [].filter((n) => n.endsWith(".mdb")).sort()) {
  const file = path.join(corpus, f);
  const theirs = String(run("mdb-tables", ["-1", "-S", file])).split("\n").filter(Boolean);
  const ours = new Set(String(run(jetdb, ["tables", file, "--system", ...passwordArgs(f)])).split("\n").filter(Boolean));
  for (const t of theirs) {
    if (ours.has(t)) corpusWork.push({ file, table: t, pw: passwordArgs(f) });
    else console.log(`# ${f}: ${t} is listed by mdb-tables only; left out`);
  }
}

// The songs workload: a table of SONG_ROWS rows, written once by jetdb and kept in the work folder.
const SONG_ROWS = 20000;
function songsFile() {
  const file = path.join(workDir, `songs-${SONG_ROWS}.mdb`);
  if (existsSync(file)) return file;
  mkdirSync(workDir, { recursive: true });
  const part = file + ".part";
  rmSync(part, { force: true });
  console.log(`# writing ${SONG_ROWS} rows into ${file} (once)`);
  run(jetdb, ["create", part]);
  const sql = ["CREATE TABLE Songs (ID LONG, Title TEXT(100), Artist TEXT(60), Seconds DOUBLE, Added DATETIME, " +
    "Price CURRENCY, Plays LONG, Note MEMO)"];
  for (let i = 0; i < SONG_ROWS; i++) {
    sql.push(`INSERT INTO Songs VALUES (${i}, "Song number ${i}, a title of some words", "Artist ${i % 500}", ` +
      `${(i * 1.25 + 0.1).toFixed(2)}, #2001-${String(1 + (i % 12)).padStart(2, "0")}-${String(1 + (i % 28)).padStart(2, "0")} ` +
      `12:${String(i % 60).padStart(2, "0")}:00#, ${i % 1000}.25, ${(i * 7) % 1000}, "${"a note ".repeat(1 + (i % 20))}")`);
  }
  run(jetdb, ["sql", part, "-"], sql.join("\n") + "\n");
  renameSync(part, file);
  return file;
}
const songsWork = only.has("songs") ? [{ file: songsFile(), table: "Songs", pw: [] }] : [];

// The wide workload: one row doubled WIDE_DOUBLINGS times, so the table is written in seconds.
const WIDE_DOUBLINGS = 17;
function wideFile() {
  const rows = 2 ** WIDE_DOUBLINGS;
  const file = path.join(workDir, `wide-${rows}.mdb`);
  if (existsSync(file)) return file;
  mkdirSync(workDir, { recursive: true });
  const part = file + ".part";
  rmSync(part, { force: true });
  console.log(`# writing ${rows} rows into ${file} (once)`);
  run(jetdb, ["create", part]);
  const cols = "ID, Title, Note, Added, Seconds";
  const sql = [
    "CREATE TABLE Wide (ID LONG, Title TEXT(100), Note TEXT(200), Added DATETIME, Seconds DOUBLE)",
    `INSERT INTO Wide (${cols}) VALUES (1, "Песня о далёкой родине, о море и о тех, кто ждёт нас на берегу", ` +
      `"Слова народные, музыка Василия Соловьёва-Седого; исполняет хор имени Пятницкого, запись с концерта ` +
      `в Большом зале консерватории, сторона вторая", #2001-03-04 12:34:56#, 187.25)`,
  ];
  // Each doubling shifts the keys past the rows so far, moves the dates on and scales the lengths,
  // so that no two rows have the same numbers.
  for (let k = 0; k < WIDE_DOUBLINGS; k++) {
    sql.push(`INSERT INTO Wide (${cols}) SELECT ID + ${2 ** k}, Title, Note, Added + ${k + 1}.${k + 1}, ` +
      `Seconds * 1.${k + 1} FROM Wide`);
  }
  run(jetdb, ["sql", part, "-"], sql.join("\n") + "\n");
  renameSync(part, file);
  rmSync(part + "-journal", { force: true });
  return file;
}
const wideWork = only.has("wide") ? [{ file: wideFile(), table: "Wide", pw: [] }] : [];

const tools = {
  "mdb-json": (w) => run("mdb-json", [w.file, w.table]),
  jetdb: (w) => run(jetdb, ["export", w.file, w.table, ...w.pw]),
};
// Starting a process that does nothing, the same way: the floor under both tools' times.
const floor = (w) => run("/bin/true", ["export", w.file, w.table]);

let mismatch = false;

function measure(label, work) {
  // One round of each first: the row counts must agree, or the comparison means nothing.
  const rowsPerRound = {};
  for (const [name, fn] of Object.entries(tools)) rowsPerRound[name] = work.map((w) => countLines(fn(w)));
  work.forEach((w, i) => {
    if (rowsPerRound.jetdb[i] !== rowsPerRound["mdb-json"][i]) {
      console.log(`# ${path.basename(w.file)} ${w.table}: jetdb ${rowsPerRound.jetdb[i]} rows, mdb-json ${rowsPerRound["mdb-json"][i]}`);
      mismatch = true;
    }
  });

  const total = {};
  for (const name of ["mdb-json", "jetdb", "floor"]) total[name] = { ns: 0n, rows: 0, rounds: 0 };
  const budget = BigInt(Math.round(seconds * 1e9));
  const timed = { ...tools, floor };
  while (total.jetdb.ns < budget || total["mdb-json"].ns < budget) {
    for (const [name, fn] of Object.entries(timed)) {
      if (name !== "floor" && total[name].ns >= budget) continue;
      const t0 = process.hrtime.bigint();
      let rows = 0;
      for (const w of work) rows += countLines(fn(w));
      total[name].ns += process.hrtime.bigint() - t0;
      total[name].rows += rows;
      total[name].rounds++;
    }
  }

  const rate = (t) => t.rows / (Number(t.ns) / 1e9);
  const msPerExport = (t) => Number(t.ns) / 1e6 / (t.rounds * work.length);
  console.log(`== ${label}: ${work.length} table(s) in ${new Set(work.map((w) => w.file)).size} file(s), ` +
    `${rowsPerRound.jetdb.reduce((a, b) => a + b, 0)} rows a round`);
  for (const name of ["mdb-json", "jetdb"]) {
    const t = total[name];
    console.log(`${name.padEnd(8)} ${t.rounds} rounds, ${t.rows} rows in ${(Number(t.ns) / 1e9).toFixed(2)} s: ` +
      `${Math.round(rate(t))} rows/s, ${msPerExport(t).toFixed(2)} ms an export`);
  }
  const start = msPerExport(total.floor);
  console.log(`process start alone (/bin/true, ${total.floor.rounds} rounds): ${start.toFixed(2)} ms an export`);
  console.log(`ratio jetdb / mdb-json: ${(rate(total.jetdb) / rate(total["mdb-json"])).toFixed(2)}x in rows/s (goal: 5x); ` +
    `${((msPerExport(total["mdb-json"]) - start) / Math.max(0.001, msPerExport(total.jetdb) - start)).toFixed(2)}x ` +
    `beyond process start`);
}

// The same exports written into a file, as `tool > file` would: 30 MB through a pipe into this
// script would cost more than jetdb's export itself.
function runToFile(cmd, argv, file) {
  const fd = openSync(file, "w");
  try {
    const r = spawnSync(cmd, argv, { stdio: ["ignore", fd, "pipe"] });
    if (r.status !== 0) {
      throw new Error(`${cmd} ${argv.join(" ")} exited with ${r.status ?? r.signal}: ${String(r.stderr).slice(0, 200)}`);
    }
  } finally {
    closeSync(fd);
  }
}
const toolsToFile = {
  "mdb-json": (w, file) => runToFile("mdb-json", [w.file, w.table], file),
  jetdb: (w, file) => runToFile(jetdb, ["export", w.file, w.table, ...w.pw], file),
};

// Five rounds of each tool, alternating, on one large export written into a file: the median
// time of each. The rows are counted after each round, outside the time.
function measureMedian(label, work, rounds = 5) {
  const rows = {};
  const times = { "mdb-json": [], jetdb: [] };
  const out = path.join(workDir, "export.json");
  for (let r = 0; r < rounds; r++) {
    for (const [name, fn] of Object.entries(toolsToFile)) {
      let n = 0;
      let ms = 0;
      for (const w of work) {
        const t0 = process.hrtime.bigint();
        fn(w, out);
        ms += Number(process.hrtime.bigint() - t0) / 1e6;
        n += countLines(readFileSync(out));
      }
      times[name].push(ms);
      rows[name] = n;
    }
  }
  rmSync(out, { force: true });
  if (rows.jetdb !== rows["mdb-json"]) {
    console.log(`# ${label}: jetdb ${rows.jetdb} rows, mdb-json ${rows["mdb-json"]}`);
    mismatch = true;
  }
  const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];
  console.log(`== ${label}: ${rows.jetdb} rows, median of ${rounds} rounds`);
  for (const name of ["mdb-json", "jetdb"]) {
    console.log(`${name.padEnd(8)} ${median(times[name]).toFixed(1)} ms an export ` +
      `(${times[name].map((t) => t.toFixed(0)).join(", ")})`);
  }
  console.log(`ratio mdb-json / jetdb: ${(median(times["mdb-json"]) / median(times.jetdb)).toFixed(2)}x (goal: 5x)`);
}

if (only.has("corpus")) {
  console.log(`corpus: ${corpus}`);
  measure("corpus", corpusWork);
}
if (only.has("songs")) measure("songs", songsWork);
if (only.has("wide")) measureMedian("wide", wideWork);
process.exit(mismatch ? 1 : 0);
