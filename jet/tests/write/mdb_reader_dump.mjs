// Prints every user table of a Jet file as JSON lines, read by the npm package mdb-reader:
// {"table": name, "columns": [...], "rows": [[...], ...]}. Usage: node mdb_reader_dump.mjs DIR FILE [PASSWORD]
import { readFileSync } from "node:fs";
import { pathToFileURL } from "node:url";

const [dir, file, password] = process.argv.slice(2);
const { default: MDBReader } = await import(pathToFileURL(dir + "/lib/node/index.js").href);
const reader = new MDBReader(readFileSync(file), password ? { password } : {});
for (const name of reader.getTableNames()) {
  const table = reader.getTable(name);
  const columns = table.getColumnNames();
  const rows = table.getData().map((r) =>
    columns.map((c) => {
      const v = r[c];
      if (v instanceof Date) return { date: v.toISOString() };
      if (v instanceof Buffer || v instanceof Uint8Array) return { bytes: Buffer.from(v).toString("hex") };
      return v === undefined ? null : v;
    }));
  process.stdout.write(JSON.stringify({ table: name, rowCount: table.rowCount, columns, rows }) + "\n");
}
