// Node's built-in URL class over the same lines the url_tool reads: each line
// "input<TAB>base" (empty base: none) becomes one JSON object with the URL's
// API fields, or {"failure":true}.
import { createInterface } from "node:readline";

const fields = ["href", "origin", "protocol", "username", "password", "host", "hostname", "port",
  "pathname", "search", "hash"];

const lines = createInterface({ input: process.stdin, crlfDelay: Infinity });
const out = [];
for await (const line of lines) {
  const tab = line.indexOf("\t");
  const input = tab < 0 ? line : line.slice(0, tab);
  const base = tab < 0 ? "" : line.slice(tab + 1);
  let result;
  try {
    const url = base === "" ? new URL(input) : new URL(input, base);
    result = Object.fromEntries(fields.map((f) => [f, url[f]]));
  } catch {
    result = { failure: true };
  }
  out.push(JSON.stringify(result));
}
process.stdout.write(out.length ? out.join("\n") + "\n" : "");
