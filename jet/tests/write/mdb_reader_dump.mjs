// Prints the rows of one table of a Jet file as read by the npm package mdb-reader, one JSON
// object a row with every value as a string (null for Null): dates in ISO form, bytes in hex,
// Yes/No as true/false. Usage: node mdb_reader_dump.mjs READER_DIR FILE TABLE [PASSWORD]
import { readFileSync } from "node:fs";
import { pathToFileURL } from "node:url";

const [dir, file, tableName, password] = process.argv.slice(2);
const { default: MDBReader } = await import(pathToFileURL(dir + "/lib/node/index.js").href);
const reader = new MDBReader(readFileSync(file), password ? { password } : {});
if (!tableName) {
  for (const name of reader.getTableNames()) process.stdout.write(name + "\n");
  process.exit(0);
}
const table = reader.getTable(tableName);
for (const row of table.getData()) {
  const out = {};
  for (const [k, v] of Object.entries(row)) {
    if (v === null || v === undefined) out[k] = null;
    else if (v instanceof Date) out[k] = v.toISOString();
    else if (v instanceof Uint8Array) out[k] = Buffer.from(v).toString("hex");
    else out[k] = String(v);
  }
  process.stdout.write(JSON.stringify(out) + "\n");
}
