// Node's side of url_bench: parses every line of the corpus file with the URL
// class, `rounds` times, and prints the best round's nanoseconds per URL.
import { readFileSync } from "node:fs";

const [file, roundsText] = process.argv.slice(2);
const urls = readFileSync(file, "utf8").split("\n").filter((line) => line !== "");
const rounds = Number(roundsText ?? 10);
let sink = 0;
let best = Infinity;
for (let round = 0; round <= rounds; ++round) {
  const start = process.hrtime.bigint();
  for (const text of urls) {
    try {
      sink += new URL(text).href.length;
    } catch {
      sink += 1;
    }
  }
  const elapsed = Number(process.hrtime.bigint() - start);
  if (round > 0) best = Math.min(best, elapsed);  // round 0 warms the JIT up
}
if (sink === 0) console.error("nothing parsed");
console.log((best / urls.length).toFixed(1));
