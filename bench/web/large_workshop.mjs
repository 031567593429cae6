#!/usr/bin/env node
// Benchmark (run by hand, not part of the suite): the page with a large workshop in Chromium.
//
// Starts velk-server in a temporary folder, stores a workshop holding five whiteboard photos of
// about 8 MB each (real PNG pictures, just under the upload limit), then measures in Chromium:
//   - opening the workshop: from navigation to the overview shown, and entering step 01 until
//     its five photos are decoded;
//   - saving one field: from leaving the box to the page showing the stored value (✓ 已保存);
//   - input delay while typing, both alone and right after a save has started (the answer
//     carries the whole 40 MB document back to the page), and the longest task on the page's
//     thread while the answers of two saves are taken in.
// Targets: a save within 500 ms, no input delay above 50 ms.
//
//   node bench/web/large_workshop.mjs [--rounds 5] [--server build/server/velk-server]
//
// Needs a built velk-server and the page built into dist/ (`npm run build`).
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { deflateSync } from "node:zlib";
import { chromium } from "playwright-core";

const ROOT = fileURLToPath(new URL("../..", import.meta.url));
const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(`--${name}`);
  return at >= 0 && args[at + 1] ? args[at + 1] : fallback;
};
const ROUNDS = Number(option("rounds", "5"));
const SERVER = option("server", process.env.VELK_SERVER_BIN ?? join(ROOT, "build", "server", "velk-server"));
const PHOTOS = 5;
const SAVE_TARGET_MS = 500;
const INPUT_DELAY_TARGET_MS = 50;

// A PNG of random pixels, stored without compression: its data URL lands just under 8 MB.
function crc32(bytes) {
  let crc = ~0;
  for (const byte of bytes) {
    crc ^= byte;
    for (let bit = 0; bit < 8; bit += 1) crc = (crc >>> 1) ^ (0xedb88320 & -(crc & 1));
  }
  return ~crc >>> 0;
}
function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, "ascii");
  const tail = Buffer.alloc(4);
  tail.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, tail]);
}
function noisePng(side, seed) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(side, 0);
  header.writeUInt32BE(side, 4);
  header[8] = 8;
  header[9] = 2;
  const raw = Buffer.alloc(side * (side * 3 + 1));
  let state = seed;
  for (let at = 0; at < raw.length; at += 1) {
    state = (state * 1103515245 + 12345) >>> 0;
    raw[at] = at % (side * 3 + 1) === 0 ? 0 : state >>> 24;
  }
  const signature = Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]);
  return Buffer.concat([signature, chunk("IHDR", header), chunk("IDAT", deflateSync(raw, { level: 0 })), chunk("IEND", Buffer.alloc(0))]);
}

function freePort() {
  return new Promise((done, fail) => {
    const probe = createServer();
    probe.once("error", fail);
    probe.listen(0, "127.0.0.1", () => {
      const { port } = probe.address();
      probe.close(() => done(port));
    });
  });
}

async function api(url, method, path, body) {
  const reply = await fetch(`${url}${path}`, {
    method,
    headers: body === undefined ? undefined : { "Content-Type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  if (!reply.ok) throw new Error(`${method} ${path}: ${reply.status} ${await reply.text()}`);
  return reply.json();
}

function summary(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const median = sorted[Math.floor(sorted.length / 2)];
  return { median: Math.round(median), max: Math.round(sorted[sorted.length - 1]), runs: sorted.map(Math.round) };
}

// Input delay of the key presses: from the key event's time stamp until its handler ran.
async function typeAndMeasure(page, box, text) {
  await page.evaluate(() => {
    window.__delays = [];
    window.__observer?.disconnect();
    window.__observer = new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) {
        if (entry.name.startsWith("key")) window.__delays.push(entry.processingStart - entry.startTime);
      }
    });
    window.__observer.observe({ type: "event", durationThreshold: 16, buffered: false });
  });
  await box.pressSequentially(text, { delay: 30 });
  // Event timing entries arrive after the next frame.
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  return page.evaluate(() => {
    window.__observer.disconnect();
    return window.__delays.length ? Math.max(...window.__delays) : 0;
  });
}

async function main() {
  if (!existsSync(SERVER)) throw new Error(`velk-server not found at ${SERVER}; build it or pass --server`);
  if (!existsSync(join(ROOT, "dist", "index.html"))) throw new Error("dist/ is missing; run `npm run build` first");
  const root = mkdtempSync(join(tmpdir(), "velk-bench-web-"));
  const port = await freePort();
  const url = `http://127.0.0.1:${port}`;
  const server = spawn(SERVER, [], {
    cwd: ROOT,
    env: { PATH: process.env.PATH, HOME: root, VELK_PORT: String(port), VELK_DATA_DIR: join(root, "workshops"), VELK_OUTPUT_DIR: join(root, "output"), VELK_MODELS_DIR: join(root, "models") },
    stdio: ["ignore", "ignore", "inherit"],
  });
  let browser;
  try {
    for (let tries = 0; ; tries += 1) {
      try {
        if ((await fetch(`${url}/api/health`)).ok) break;
      } catch {
        // Not listening yet.
      }
      if (tries > 150) throw new Error("velk-server did not start");
      await new Promise((wait) => setTimeout(wait, 100));
    }

    const { workshop } = await api(url, "POST", "/api/workshops", { title: "大型工作坊", teamName: "基准", engine: { model: "" } });
    const id = workshop.id;
    let size = 0;
    for (let photo = 0; photo < PHOTOS; photo += 1) {
      const dataUrl = `data:image/png;base64,${noisePng(1440, photo + 1).toString("base64")}`;
      size += dataUrl.length;
      await api(url, "POST", `/api/workshops/${id}/steps/0/action`, { action: "upload_board_photo", dataUrl, name: `白板-${photo + 1}.png`, caption: "" });
    }

    const args = ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking"];
    if (process.getuid?.() === 0) args.push("--no-sandbox");
    browser = await chromium.launch({ executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium", headless: true, args });

    const opens = [];
    const steps = [];
    const saves = [];
    const longestTasks = [];
    const typing = [];
    const typingAfterSave = [];
    for (let round = 0; round < ROUNDS; round += 1) {
      const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
      const page = await context.newPage();
      const started = Date.now();
      await page.goto(`${url}/#/w/${id}`);
      await page.getByTestId("tile-0").waitFor({ timeout: 120_000 });
      opens.push(Date.now() - started);

      const entering = Date.now();
      await page.getByTestId("tile-0").click();
      await page.getByRole("tab", { name: /^白板照片/ }).click();
      await page.waitForFunction((count) => {
        const pictures = [...document.querySelectorAll("[data-testid=photo] img")];
        return pictures.length === count && pictures.every((picture) => picture.complete && picture.naturalWidth > 0);
      }, PHOTOS, { timeout: 120_000 });
      steps.push(Date.now() - entering);

      await page.getByRole("tab", { name: /^字段/ }).click();
      const first = page.locator('[data-field="目标用户"]');
      const second = page.locator('[data-field="具体场景"]');
      typing.push(await typeAndMeasure(page, first.locator("textarea"), `高一新生${round}`));

      // From leaving the box (the save starts) to the stored value confirmed beside it. The
      // longest task on the page's thread is watched from then until both saves of this round
      // have had their documents taken in: a key pressed meanwhile waits at most that long.
      await page.evaluate(() => {
        window.__longest = 0;
        window.__tasks?.disconnect();
        window.__tasks = new PerformanceObserver((list) => {
          for (const entry of list.getEntries()) window.__longest = Math.max(window.__longest, entry.duration);
        });
        window.__tasks.observe({ type: "longtask" });
      });
      const elapsed = await page.evaluate(
        () =>
          new Promise((done) => {
            const box = document.querySelector('[data-field="目标用户"] textarea');
            const from = performance.now();
            const watch = new MutationObserver(() => {
              if (document.querySelector('[data-field="目标用户"] .save-state.saved')) {
                watch.disconnect();
                done(performance.now() - from);
              }
            });
            watch.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
            box.blur();
          }),
      );
      saves.push(elapsed);

      // Typing on while the next save's answer (the whole document) arrives.
      await first.locator("textarea").fill(`高一新生${round}，住校`);
      await second.locator("textarea").click();
      typingAfterSave.push(await typeAndMeasure(page, second.locator("textarea"), "第一次去食堂排队时不知道哪个窗口人少只好跟着人群走"));
      await page.locator('[data-field="目标用户"] .save-state.saved').waitFor();
      // Saves are answered in turn, so this one is confirmed only after the earlier answers'
      // documents are in the page.
      await second.locator("textarea").blur();
      await page.locator('[data-field="具体场景"] .save-state.saved').waitFor();
      longestTasks.push(
        await page.evaluate(() => {
          window.__tasks.disconnect();
          return window.__longest;
        }),
      );
      await context.close();
    }

    const report = {
      workshop: { photos: PHOTOS, photoDataUrlMB: +(size / PHOTOS / 1024 / 1024).toFixed(2), totalMB: +(size / 1024 / 1024).toFixed(1) },
      openWorkshopMs: summary(opens),
      enterStepWithPhotosMs: summary(steps),
      saveFieldMs: summary(saves),
      longestPageTaskDuringSaveMs: summary(longestTasks),
      inputDelayTypingMs: summary(typing),
      inputDelayTypingDuringSaveMs: summary(typingAfterSave),
    };
    console.log(JSON.stringify(report, null, 2));
    const saveOk = report.saveFieldMs.max <= SAVE_TARGET_MS;
    const delayOk =
      Math.max(report.inputDelayTypingMs.max, report.inputDelayTypingDuringSaveMs.max, report.longestPageTaskDuringSaveMs.max) <= INPUT_DELAY_TARGET_MS;
    console.log(`save ≤ ${SAVE_TARGET_MS} ms: ${saveOk ? "met" : "NOT met"}; input delay ≤ ${INPUT_DELAY_TARGET_MS} ms: ${delayOk ? "met" : "NOT met"}`);
  } finally {
    await browser?.close();
    server.kill("SIGTERM");
    rmSync(root, { recursive: true, force: true });
  }
}

await main();
