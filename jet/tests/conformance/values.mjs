// Values as the three readers print them, brought to one comparable form.
//
// Each reader prints a cell in its own way (mdb-json: dates as text in the format we ask for,
// Yes/No as 1/0, binary as {"$binary": base64}; mdb-reader: JavaScript values; jetdb: JSON Lines
// as its contract says). A Cell is the one form they are compared in:
//   {kind: "null"} | {kind: "int", v: "<decimal>"} | {kind: "dec", v: "<decimal>"}
//   {kind: "float", v: <number>, bits: 32|64, and, when the source printed a rounded value,
//    text: <what it printed>, digits: [<the significant digits it may have rounded to>]}
//   {kind: "date", ms: <ms since 1970>, exact: <false when the source printed whole seconds>}
//   {kind: "bool", v: true|false} | {kind: "bytes", v: "<base64>"} | {kind: "guid", v: "<HEX>"}
//   {kind: "text", v: "<string>"}

// Column types by the names mdb-reader uses; the other readers' type names map onto these.
export const TYPE_KIND = {
  boolean: "bool", byte: "int", integer: "int", long: "int", bigint: "int",
  currency: "dec", numeric: "dec",
  float: "float", double: "float",
  datetime: "date",
  binary: "bytes", ole: "bytes",
  text: "text", memo: "text",
  repid: "guid",
};

// ---------------------------------------------------------------------------------------------
// JSON with numbers kept as written. JSON.parse turns 922337203685477.5807 into a nearby double,
// which would hide exactly the faults a Currency comparison is for; this parser keeps each number's
// text, and keeps an object's keys in their order (JavaScript objects put integer-like keys first).

export class JsonNumber {
  constructor(text) { this.text = text; }
}
export class JsonObject {
  constructor(entries) { this.entries = entries; }  // [[key, value], ...] in file order
}

export function parseJsonLine(text) {
  let i = 0;
  const fail = (what) => { throw new Error(`${what} at offset ${i} of ${JSON.stringify(text.slice(0, 200))}`); };
  const ws = () => { while (i < text.length && " \t\r\n".includes(text[i])) i++; };
  const value = () => {
    ws();
    const c = text[i];
    if (c === "{") {
      i++;
      const entries = [];
      ws();
      if (text[i] === "}") { i++; return new JsonObject(entries); }
      for (;;) {
        ws();
        if (text[i] !== '"') fail("expected a key");
        const k = string();
        ws();
        if (text[i] !== ":") fail("expected ':'");
        i++;
        entries.push([k, value()]);
        ws();
        if (text[i] === ",") { i++; continue; }
        if (text[i] === "}") { i++; return new JsonObject(entries); }
        fail("expected ',' or '}'");
      }
    }
    if (c === "[") {
      i++;
      const items = [];
      ws();
      if (text[i] === "]") { i++; return items; }
      for (;;) {
        items.push(value());
        ws();
        if (text[i] === ",") { i++; continue; }
        if (text[i] === "]") { i++; return items; }
        fail("expected ',' or ']'");
      }
    }
    if (c === '"') return string();
    if (text.startsWith("true", i)) { i += 4; return true; }
    if (text.startsWith("false", i)) { i += 5; return false; }
    if (text.startsWith("null", i)) { i += 4; return null; }
    const m = /^-?(0|[1-9]\d*)(\.\d+)?([eE][+-]?\d+)?/.exec(text.slice(i, i + 400));
    if (!m) fail("unexpected character");
    i += m[0].length;
    return new JsonNumber(m[0]);
  };
  const string = () => {
    // The JSON grammar of a string, decoded by JSON.parse itself.
    const m = /^"(?:[^"\\\u0000-\u001f]|\\(?:["\\/bfnrt]|u[0-9a-fA-F]{4}))*"/.exec(text.slice(i));
    if (!m) fail("bad string");
    i += m[0].length;
    return JSON.parse(m[0]);
  };
  const v = value();
  ws();
  if (i !== text.length) fail("trailing characters");
  return v;
}

// ---------------------------------------------------------------------------------------------
// Decimal text, canonical: no "+", no leading zeros, no trailing fraction zeros, no "-0",
// exponents expanded ("1.50E+2" -> "150").
export function canonicalDecimal(text) {
  const m = /^([+-]?)(\d*)(?:\.(\d*))?(?:[eE]([+-]?\d+))?$/.exec(String(text).trim());
  if (!m || (m[2] === "" && (m[3] ?? "") === "")) throw new Error(`not a decimal number: ${text}`);
  let digits = (m[2] || "") + (m[3] || "");
  let point = (m[2] || "").length + Number(m[4] || 0);  // position of the decimal point in `digits`
  if (point < 0) { digits = "0".repeat(-point) + digits; point = 0; }
  if (point > digits.length) { digits += "0".repeat(point - digits.length); }
  let int = digits.slice(0, point).replace(/^0+/, "") || "0";
  const frac = digits.slice(point).replace(/0+$/, "");
  const neg = m[1] === "-" && !(int === "0" && frac === "");
  return (neg ? "-" : "") + int + (frac ? "." + frac : "");
}

// "YYYY-MM-DD HH:MM:SS" (optionally with a fraction of a second) as ms since 1970, read as UTC;
// NaN when the text is not of that form.
export function parseDateTime(text) {
  const m = /^(\d{4})-(\d{2})-(\d{2})[ T](\d{2}):(\d{2}):(\d{2})(\.\d+)?$/.exec(text);
  if (!m) return NaN;
  const d = new Date(0);
  d.setUTCFullYear(+m[1], +m[2] - 1, +m[3]);
  d.setUTCHours(+m[4], +m[5], +m[6], m[7] ? Math.round(Number(m[7]) * 1000) : 0);
  if (d.getUTCMonth() !== +m[2] - 1 || d.getUTCDate() !== +m[3]) return NaN;  // 2001-02-30 and the like
  return d.getTime();
}

export function formatMs(ms) {
  if (!Number.isFinite(ms)) return String(ms);
  return new Date(ms).toISOString().replace("T", " ").replace("Z", "");
}

export function canonicalGuid(text) {
  const m = /^\{?([0-9a-fA-F]{8})-?([0-9a-fA-F]{4})-?([0-9a-fA-F]{4})-?([0-9a-fA-F]{4})-?([0-9a-fA-F]{12})\}?$/.exec(text);
  if (!m) throw new Error(`not a GUID: ${text}`);
  return m.slice(1).join("-").toUpperCase();
}

const BASE64 = /^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/;
export function checkBase64(text) {
  if (!BASE64.test(text)) throw new Error(`not base64: ${text.slice(0, 40)}`);
  return text;
}

// ---------------------------------------------------------------------------------------------
// Comparison.

const SECOND = 1000;
export const DATE_1900 = Date.UTC(1900, 0, 1);

// A short printable form of a cell for messages.
export function show(cell) {
  if (!cell) return "(missing)";
  switch (cell.kind) {
    case "null": return "NULL";
    case "date": return formatMs(cell.ms) + (cell.exact ? "" : " (to the second)");
    case "float": return cell.text ? `${cell.text} (rounded)` : String(cell.v);
    case "text": case "bytes": {
      const s = JSON.stringify(cell.v);
      return (s.length > 80 ? s.slice(0, 77) + "...\"" : s) + (cell.v.length > 60 ? ` (${cell.v.length} chars)` : "");
    }
    default: return JSON.stringify(cell.v);
  }
}

// The part of a cell that must match exactly; a row's key is built of these, so rows can be
// paired before the cells that allow a tolerance (floats, dates) are compared.
export function exactKey(cell) {
  switch (cell.kind) {
    case "float": case "date": return cell.kind;
    default: return cell.kind + ":" + cell.v;
  }
}

// Whether `a` (jetdb's cell) and `b` (a reference reader's) are the same value. The tolerances:
// - a float printed with fewer digits than round-trip (mdb-json prints doubles with 15 or 16
//   significant digits, singles with 6 to 9, trailing zeros dropped) is compared as that text
//   against the exact value rounded to those digits; printed exactly, it is compared exactly; a
//   Single is compared as a Single (any text that rounds to the same 32-bit value is that value);
// - a date printed to the whole second (jetdb's format, and mdb-json's) may differ from the stored
//   value by less than a second, as the stored fraction is rounded or cut; two whole-second values
//   may differ by one second when one reader rounds and the other cuts.
export function sameValue(a, b) {
  if (a.kind !== b.kind) return false;
  switch (a.kind) {
    case "float": {
      const bits = Math.min(a.bits, b.bits);
      const round = (x) => (bits === 32 ? Math.fround(x) : x);
      if (!a.text && !b.text) return round(a.v) === round(b.v);
      // One side printed a rounded text: the other's exact value, rounded to as many digits as
      // that reader prints, must give the same decimal number.
      const [exact, printed] = a.text ? [b, a] : [a, b];
      if (printed.text && exact.text) return canonicalDecimal(printed.text) === canonicalDecimal(exact.text);
      const want = canonicalDecimal(printed.text);
      return printed.digits.some((d) => canonicalDecimal(round(exact.v).toPrecision(d)) === want);
    }
    case "date": {
      if (a.exact && b.exact) return a.ms === b.ms;
      const limit = !a.exact && !b.exact ? SECOND : SECOND - 1;
      return Math.abs(a.ms - b.ms) <= limit;
    }
    default:
      return a.v === b.v;
  }
}
