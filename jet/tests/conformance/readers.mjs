// The three Jet readers behind one interface: jetdb (the suite's own tool, run as a process),
// mdbtools 1.0 (mdb-tables, mdb-schema, mdb-json, run as processes) and mdb-reader 3 (an npm
// library, loaded in this process).
//
// Each reader gives: its table names, a table's columns ({name, type, size, precision, scale},
// type in mdb-reader's names, see values.mjs) and a table's rows as arrays of Cells in column order.
// Every reader-specific way of printing a value is undone here, so the comparisons see values.
// A reader that cannot give something throws a ReaderFault; the caller notes it and compares
// against the other reader.

import { spawnSync } from "node:child_process";
import { readFileSync, existsSync } from "node:fs";
import { pathToFileURL } from "node:url";
import {
  TYPE_KIND, JsonNumber, JsonObject, parseJsonLine, canonicalDecimal, parseDateTime, canonicalGuid,
  checkBase64,
} from "./values.mjs";

export class ReaderFault extends Error {}

function run(cmd, args, input) {
  const r = spawnSync(cmd, args, { encoding: "utf8", maxBuffer: 1 << 30, input });
  if (r.error) throw r.error;
  return r;
}

function runOk(cmd, args) {
  const r = run(cmd, args);
  if (r.status !== 0) {
    throw new ReaderFault(`${cmd} ${args.join(" ")} exited with ${r.status}: ${r.stderr.trim().slice(0, 300)}`);
  }
  return r.stdout;
}

function lines(text) {
  return text.split("\n").filter((l) => l.length > 0);
}

const SKIP = { kind: "skip" };

// ---------------------------------------------------------------------------------------------
// mdbtools

const MDBTOOLS_TYPES = [
  [/^Boolean$/, "boolean"], [/^Byte$/, "byte"], [/^Integer$/, "integer"], [/^Long Integer$/, "long"],
  [/^Currency$/, "currency"], [/^Single$/, "float"], [/^Double$/, "double"], [/^DateTime$/, "datetime"],
  [/^Binary$/, "binary"], [/^Text \((\d+)\)$/, "text"], [/^OLE \(\d+\)$/, "ole"],
  [/^Memo\/Hyperlink \(\d+\)$/, "memo"], [/^Replication ID$/, "repid"],
  [/^Numeric \((\d+), (\d+)\)$/, "numeric"],
];

export class Mdbtools {
  name = "mdbtools";
  constructor() {
    this.notes = new Set();
  }

  tables(file, { system = false } = {}) {
    return lines(runOk("mdb-tables", ["-1", ...(system ? ["-S"] : []), file]));
  }

  // From mdb-schema's own (Access) dialect: "[name]<tabs>Type (size),". Text sizes are in
  // characters there.
  columns(file, table) {
    const out = runOk("mdb-schema", ["-T", table, "--no-indexes", "--no-relations", file, "access"]);
    const cols = [];
    for (const line of out.split("\n")) {
      const m = /^\t\[(.*)\]\t+(.*?)(?: NOT NULL)?,? ?$/.exec(line);
      if (!m) continue;
      const col = { name: m[1], type: null, typeText: m[2] };
      for (const [re, type] of MDBTOOLS_TYPES) {
        const t = re.exec(m[2]);
        if (!t) continue;
        col.type = type;
        if (type === "text") col.chars = Number(t[1]);
        if (type === "numeric") { col.precision = Number(t[1]); col.scale = Number(t[2]); }
        break;
      }
      cols.push(col);
    }
    if (cols.length === 0) throw new ReaderFault(`mdb-schema printed no columns for ${table}`);
    return cols;
  }

  // Indexes and foreign keys as mdb-schema prints them in its MySQL dialect (which keeps the
  // letter case of names): per table, {indexes: [{name, unique, columns: ["col", "col DESC"]}],
  // primaryKey: [columns] | null, foreignKeys: [{columns, referencedTable, referencedColumns,
  // cascadeUpdate, cascadeDelete}]}. mdbtools leaves foreign-key indexes out of the indexes.
  keys(file) {
    const out = runOk("mdb-schema", ["--indexes", "--relations", "--no-comments", file, "mysql"]);
    const tables = new Map();
    const of = (t) => {
      if (!tables.has(t)) tables.set(t, { indexes: [], primaryKey: null, foreignKeys: [] });
      return tables.get(t);
    };
    const list = (text) => [...text.matchAll(/`([^`]*)`( DESC)?/g)].map((m) => m[1] + (m[2] ?? ""));
    for (const line of out.split("\n")) {
      let m = /^ALTER TABLE `([^`]*)` ADD (UNIQUE )?INDEX `([^`]*)` \((.*)\);$/.exec(line);
      if (m) { of(m[1]).indexes.push({ name: m[3], unique: Boolean(m[2]), columns: list(m[4]) }); continue; }
      m = /^ALTER TABLE `([^`]*)` ADD PRIMARY KEY \((.*)\);$/.exec(line);
      if (m) { of(m[1]).primaryKey = list(m[2]); continue; }
      m = /^ALTER TABLE `([^`]*)` ADD CONSTRAINT `[^`]*` FOREIGN KEY \((.*?)\) REFERENCES `([^`]*)`\((.*?)\)(.*);$/.exec(line);
      if (m) {
        of(m[1]).foreignKeys.push({
          columns: list(m[2]), referencedTable: m[3], referencedColumns: list(m[4]),
          cascadeUpdate: /ON UPDATE CASCADE/.test(m[5]), cascadeDelete: /ON DELETE CASCADE/.test(m[5]),
        });
      }
    }
    return tables;
  }

  // mdb-json leaves a NULL out of the object, prints Yes/No as 1/0, a double with 15 or 16
  // significant digits, a Single with 6 or 7, binary as {"$binary": base64} and a GUID as the binary of its text.
  rows(file, table, columns) {
    const fmt = "%Y-%m-%d %H:%M:%S";
    const out = runOk("mdb-json", ["-T", fmt, "-D", fmt, file, table]);
    return lines(out).map((line) => {
      const obj = parseJsonLine(line);
      if (!(obj instanceof JsonObject)) throw new ReaderFault(`mdb-json printed a non-object: ${line.slice(0, 80)}`);
      const byName = new Map(obj.entries);
      return columns.map((c) => this.#cell(c, byName.has(c.name) ? byName.get(c.name) : null));
    });
  }

  #cell(col, v) {
    if (!col.type) return SKIP;  // a type mdbtools does not decode (it prints nothing for it)
    if (v === null) return { kind: "null" };
    const kind = TYPE_KIND[col.type];
    switch (kind) {
      case "int": return { kind, v: canonicalDecimal(num(v)) };
      case "dec": return { kind, v: canonicalDecimal(num(v)) };
      case "float": {
        const text = num(v);
        const single = col.type === "float";
        return { kind, v: Number(text), bits: single ? 32 : 64, text, digits: single ? [6, 7, 8, 9] : [15, 16, 17] };
      }
      case "date": {
        // A date mdb-json prints as no date at all ("1900-01-00") stays NaN, to be explained by
        // a known fault or reported as a difference.
        return { kind, ms: parseDateTime(str(v)), exact: false, text: v };
      }
      case "bool":
        if (v instanceof JsonNumber) return { kind, v: v.text !== "0" };
        return { kind, v: Boolean(v) };
      case "bytes": return { kind, v: binary(v) };
      case "guid": {
        const text = Buffer.from(binary(v), "base64").toString("latin1");
        if (!/^\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\}$/.test(text)) {
          this.notes.add(`mdbtools prints a GUID as the binary of its text, and that text is malformed (${text}): compared without its dashes`);
        }
        return { kind, v: canonicalGuid(text) };
      }
      case "text": return { kind, v: str(v) };
    }
    return SKIP;
  }
}

function num(v) {
  if (v instanceof JsonNumber) return v.text;
  throw new ReaderFault(`expected a number, got ${JSON.stringify(v)}`);
}
function str(v) {
  if (typeof v === "string") return v;
  throw new ReaderFault(`expected a string, got ${v instanceof JsonNumber ? v.text : JSON.stringify(v)}`);
}
function binary(v) {
  if (v instanceof JsonObject) {
    const b = v.entries.find(([k]) => k === "$binary");
    if (b && typeof b[1] === "string") return checkBase64(b[1]);
  }
  throw new ReaderFault(`expected {"$binary": ...}, got ${JSON.stringify(v)}`);
}

// ---------------------------------------------------------------------------------------------
// mdb-reader

export class MdbReader {
  name = "mdb-reader";
  #lib = null;
  #open = new Map();

  // `dir` is the mdb-reader package folder (node_modules/mdb-reader).
  static async load(dir) {
    if (!dir || !existsSync(dir + "/package.json")) return null;
    const pkg = JSON.parse(readFileSync(dir + "/package.json", "utf8"));
    const main = pkg.exports?.["."]?.node ?? pkg.main;
    const reader = new MdbReader();
    reader.#lib = (await import(pathToFileURL(dir + "/" + main).href)).default;
    reader.version = pkg.version;
    return reader;
  }

  #db(file, password) {
    const key = file + "\0" + (password ?? "");
    if (!this.#open.has(key)) {
      this.#open.set(key, new this.#lib(readFileSync(file), password ? { password } : {}));
    }
    return this.#open.get(key);
  }

  password(file) {
    return this.#db(file).getPassword();
  }

  tables(file, { system = false, password } = {}) {
    return this.#db(file, password).getTableNames({ normalTables: true, systemTables: system });
  }

  #table(file, table, password) {
    try {
      return this.#db(file, password).getTable(table);
    } catch (e) {
      throw new ReaderFault(`mdb-reader cannot open ${table}: ${e.message}`);
    }
  }

  columns(file, table, { password } = {}) {
    let cols;
    try {
      cols = this.#table(file, table, password).getColumns();
    } catch (e) {
      throw new ReaderFault(`mdb-reader cannot read the columns of ${table}: ${e.message}`);
    }
    return cols.map((c) => ({
      name: c.name, type: c.type, size: c.size, precision: c.precision, scale: c.scale,
      fixedLength: c.fixedLength, nullable: c.nullable, autoLong: c.autoLong, autoUUID: c.autoUUID,
    }));
  }

  rowCount(file, table, { password } = {}) {
    return this.#table(file, table, password).rowCount;
  }

  // The rows of MSysRelationships, one per column pair of a relationship.
  relationships(file, { password } = {}) {
    if (!this.tables(file, { system: true, password }).includes("MSysRelationships")) return [];
    return this.#table(file, "MSysRelationships", password).getData().map((r) => ({
      name: r.szRelationship, table: r.szObject, column: r.szColumn,
      referenced_table: r.szReferencedObject, referenced_column: r.szReferencedColumn, grbit: r.grbit,
    }));
  }

  rows(file, table, columns, { password } = {}) {
    let data;
    try {
      data = this.#table(file, table, password).getData();
    } catch (e) {
      throw new ReaderFault(`mdb-reader cannot read the rows of ${table}: ${e.message}`);
    }
    return data.map((row) => columns.map((c) => cellOf(c, row[c.name])));
  }
}

function cellOf(col, v) {
  if (v === null || v === undefined) return { kind: "null" };
  const kind = TYPE_KIND[col.type];
  switch (kind) {
    case "int": return { kind, v: String(v) };
    case "dec": return { kind, v: canonicalDecimal(v) };
    case "float": return { kind, v, bits: col.type === "float" ? 32 : 64 };
    case "date": return { kind, ms: v.getTime(), exact: true };
    case "bool": return { kind, v };
    case "bytes": return { kind, v: Buffer.from(v).toString("base64") };
    case "guid": return { kind, v: canonicalGuid(v) };
    case "text": return { kind, v };
  }
  return SKIP;
}

// ---------------------------------------------------------------------------------------------
// jetdb, held to its contract: JSON Lines, one object a row, keys = column names in column order;
// integers, floats, Currency and Decimal as JSON numbers; Yes/No as true/false; dates as
// "YYYY-MM-DD HH:MM:SS"; binary as base64; GUIDs as "{...}"; NULL as null. An output that breaks
// the contract throws a plain Error (a failure of jetdb, not of the reference).

export class Jetdb {
  name = "jetdb";
  constructor(path) {
    this.path = path;
  }

  run(args, input) {
    return run(this.path, args, input);
  }

  #ok(args) {
    const r = run(this.path, args);
    if (r.status !== 0) throw new Error(`jetdb ${args.join(" ")} exited with ${r.status}: ${r.stderr.trim().slice(0, 300)}`);
    return r.stdout;
  }

  tables(file, { system = false, password } = {}) {
    return lines(this.#ok(["tables", file, ...(system ? ["--system"] : []), ...pw(password)]));
  }

  // The schema of every table, system ones too: {tables: [{name, rows, columns: [{name,
  // type_code, length, flags, precision, scale}], indexes: [{name, columns: [{name, ascending}],
  // primary_key, unique, foreign_key, related_table, cascade_update, cascade_delete}]}],
  // relationships: [{name, table, column, referenced_table, referenced_column, grbit}]}.
  schema(file, { password } = {}) {
    return JSON.parse(this.#ok(["schema", file, "--json", "--system", ...pw(password)]));
  }

  // The rows as `jetdb sql FILE "SELECT * FROM [T]"` gives them: through the data-access objects
  // over a writable open (`file` should be a copy: the writer may leave its journal beside it).
  // Binary values come as hex there; they are turned into export's forms before the comparison.
  sqlRows(file, table, columns, { password } = {}) {
    const out = this.#ok(["sql", file, `SELECT * FROM [${table}]`, ...pw(password)]);
    return this.#parse(out, columns, (c, v) => {
      if (typeof v !== "string" || !/^[0-9a-f]*$/.test(v)) return v;
      const kind = TYPE_KIND[c.type];
      if (kind === "bytes") return Buffer.from(v, "hex").toString("base64");
      if (kind === "guid" && v.length === 32) {
        const b = Buffer.from(v, "hex");
        const le = (from, to) => Buffer.from(b.subarray(from, to)).reverse().toString("hex");
        const be = (from, to) => b.subarray(from, to).toString("hex");
        return `{${le(0, 4)}-${le(4, 6)}-${le(6, 8)}-${be(8, 10)}-${be(10, 16)}}`.toUpperCase();
      }
      return v;
    });
  }

  // `columns` are the reference's columns (their types say how to read each value).
  rows(file, table, columns, { password } = {}) {
    return this.#parse(this.#ok(["export", file, table, ...pw(password)]), columns, (c, v) => v);
  }

  #parse(out, columns, adapt) {
    const names = columns.map((c) => c.name);
    return lines(out).map((line, n) => {
      const obj = parseJsonLine(line);
      if (!(obj instanceof JsonObject)) throw new Error(`row ${n + 1} is not a JSON object`);
      const keys = obj.entries.map(([k]) => k);
      if (keys.join("\u0000") !== names.join("\u0000")) {
        throw new Error(`row ${n + 1} has keys ${JSON.stringify(keys)}, expected ${JSON.stringify(names)}`);
      }
      return columns.map((c, i) => jetCell(c, adapt(c, obj.entries[i][1]), n + 1));
    });
  }
}

function pw(password) {
  return password ? ["--password", password] : [];
}

function jetCell(col, v, rowNumber) {
  if (v === null) return { kind: "null" };
  const where = `row ${rowNumber}, column ${col.name}`;
  const kind = TYPE_KIND[col.type];
  const need = (ok, what) => { if (!ok) throw new Error(`${where}: expected ${what}, got ${v instanceof JsonNumber ? v.text : JSON.stringify(v)}`); };
  switch (kind) {
    case "int":
      need(v instanceof JsonNumber && /^-?\d+$/.test(v.text), "an integer");
      return { kind, v: canonicalDecimal(v.text) };
    case "dec":
      need(v instanceof JsonNumber, "a decimal number");
      return { kind, v: canonicalDecimal(v.text) };
    case "float":
      need(v instanceof JsonNumber, "a number");
      return { kind, v: Number(v.text), bits: col.type === "float" ? 32 : 64 };
    case "date": {
      need(typeof v === "string" && /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/.test(v), '"YYYY-MM-DD HH:MM:SS"');
      const ms = parseDateTime(v);
      need(!Number.isNaN(ms), "a valid date");
      return { kind, ms, exact: false };
    }
    case "bool":
      need(typeof v === "boolean", "true or false");
      return { kind, v };
    case "bytes":
      need(typeof v === "string", "a base64 string");
      return { kind, v: checkBase64(v) };
    case "guid":
      need(typeof v === "string" && /^\{[0-9A-Fa-f-]{36}\}$/.test(v), 'a "{...}" GUID');
      return { kind, v: canonicalGuid(v) };
    case "text":
      need(typeof v === "string", "a string");
      return { kind, v };
  }
  return SKIP;
}
