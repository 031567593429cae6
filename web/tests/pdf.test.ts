// Cards and the report exported as real PDFs: the page sends the HTML, the real server runs
// the real velk-pdf on a virtual display, and the browser downloads the file under the name
// the server gives.
import { type ChildProcess, spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Browser, Download, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { PDF_TOOL, type RunningServer, SCREENSHOT_DIR, launchBrowser, openPage, startServer } from "./harness";
import { enterStep, openTab, shot } from "./steps";

let display: ChildProcess;
let server: RunningServer;
let browser: Browser;
let page: Page;
let id: string;
const formats: string[] = [];

// A virtual X server of its own; it names the display it took once it is ready.
function startDisplay(): Promise<{ child: ChildProcess; name: string }> {
  return new Promise((done, fail) => {
    const child = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"], {
      stdio: ["ignore", "ignore", "ignore", "pipe"],
    });
    let text = "";
    child.stdio[3]?.on("data", (chunk: Buffer) => {
      text += chunk.toString();
      if (text.includes("\n")) done({ child, name: `:${text.trim()}` });
    });
    child.once("error", fail);
    child.once("exit", (code) => fail(new Error(`Xvfb exited with status ${code}`)));
  });
}

async function exported(
  button: ReturnType<Page["getByRole"]>,
  from: Page = page,
): Promise<{ download: Download; bytes: Buffer }> {
  const [download] = await Promise.all([from.waitForEvent("download", { timeout: 60_000 }), button.click()]);
  const path = await download.path();
  // Kept beside the screenshots, to be looked at like them.
  mkdirSync(SCREENSHOT_DIR, { recursive: true });
  await download.saveAs(join(SCREENSHOT_DIR, download.suggestedFilename()));
  return { download, bytes: readFileSync(path) };
}

// The renderer writes each page's size in points; the first one tells the paper.
function mediaBox(pdf: Buffer): number[] {
  const found = /\/MediaBox\s*\[\s*([\d.\s-]+)\]/.exec(pdf.toString("latin1"));
  return found ? found[1].trim().split(/\s+/).map(Number) : [];
}

// The first page drawn as pixels, to compare two exports by what they show.
function firstPagePixels(pdf: Buffer): Buffer {
  const folder = mkdtempSync(join(tmpdir(), "velk-pdf-page-"));
  writeFileSync(join(folder, "in.pdf"), pdf);
  const drawn = spawnSync("pdftoppm", ["-r", "30", "-f", "1", "-l", "1", "-png", "-singlefile", "in.pdf", "page"], { cwd: folder });
  expect(drawn.status).toBe(0);
  return readFileSync(join(folder, "page.png"));
}

beforeAll(async () => {
  const virtual = await startDisplay();
  display = virtual.child;
  server = await startServer({ env: { DISPLAY: virtual.name, VELK_PDF_BIN: PDF_TOOL } });
  id = ((await (await fetch(`${server.url}/api/workshops`)).json()) as { active: { id: string } }).active.id;
  // A workshop through all six steps with a report draft, so every card and the report exist.
  await server.stop();
  const file = join(server.dataDir, `${id}.json`);
  const doc = JSON.parse(readFileSync(file, "utf8"));
  for (const step of doc.steps) step.confirmed = true;
  doc.steps[0].chosen = "高一新生如何知道哪个食堂窗口人少？";
  doc.steps[2].fields["画像名称"] = "赶时间的新生小林";
  doc.report = { ...doc.report, markdown: "# 学生设计思维项目报告\n\n## 一、项目背景\n新生不知道哪个窗口人少。", confirmed: false };
  doc.engine = { ...doc.engine, model: "" };
  writeFileSync(file, JSON.stringify(doc, null, 2));
  await server.restart();

  browser = await launchBrowser();
  page = await openPage(browser, server.url);
  page.on("request", (request) => {
    if (request.url().endsWith("/api/export/pdf")) formats.push(String(JSON.parse(request.postData() ?? "{}").format));
  });
});

afterAll(async () => {
  await browser?.close();
  await server?.stop();
  server?.cleanup();
  display?.kill("SIGTERM");
});

describe("PDF export", () => {
  test("a card downloads as an A4 landscape PDF under the server's name, with a copy in the output folder", async () => {
    await enterStep(page, 0);
    await openTab(page, "卡片");
    const card = page.getByTestId("card-1-1");
    const { download, bytes } = await exported(card.getByRole("button", { name: "导出 PDF" }));
    expect(download.suggestedFilename()).toBe("1-1 问题方向卡.pdf");
    expect(bytes.subarray(0, 5).toString("latin1")).toBe("%PDF-");
    expect(formats.at(-1)).toBe("a4-landscape");
    expect(mediaBox(bytes).slice(2)).toEqual([841.89, 595.28].map((points) => expect.closeTo(points, 0)));
    expect(await card.getByTestId("pdf-done").textContent()).toBe("已下载：1-1 问题方向卡.pdf");
    expect(existsSync(join(server.outputDir, id, "1-1 问题方向卡.pdf"))).toBe(true);
    await shot(page, "pdf-01-card-exported");
  });

  test("a page opened at localhost exports the same styled card as one opened at 127.0.0.1", async () => {
    // The renderer loads only its base address's own files, and the server names itself 127.0.0.1.
    const viaLocalhost = await openPage(browser, server.url.replace("127.0.0.1", "localhost"));
    const exportCard = async (from: Page) => {
      await enterStep(from, 0);
      await openTab(from, "卡片");
      return (await exported(from.getByTestId("card-1-1").getByRole("button", { name: "导出 PDF" }), from)).bytes;
    };
    const local = await exportCard(viaLocalhost);
    const loopback = await exportCard(page);
    await viaLocalhost.context().close();
    expect(firstPagePixels(local).equals(firstPagePixels(loopback))).toBe(true);
  });

  test("the persona card is a poster in the A1 landscape format", async () => {
    await enterStep(page, 2);
    await openTab(page, "卡片");
    const { download, bytes } = await exported(page.getByTestId("card-3-1").getByRole("button", { name: "导出 PDF" }));
    expect(download.suggestedFilename()).toBe("3-1 用户画像卡.pdf");
    expect(formats.at(-1)).toBe("a1-landscape");
    expect(mediaBox(bytes).slice(2)).toEqual([1190.55, 841.89].map((points) => expect.closeTo(points, 0)));
  });

  test("the report downloads as A4 portrait pages", async () => {
    await enterStep(page, 6);
    const { download, bytes } = await exported(page.getByTestId("report").getByRole("button", { name: "导出 PDF" }));
    expect(download.suggestedFilename()).toBe("项目报告.pdf");
    expect(formats.at(-1)).toBe("a4-portrait");
    expect(bytes.subarray(0, 5).toString("latin1")).toBe("%PDF-");
    expect(mediaBox(bytes).slice(2)).toEqual([595.28, 841.89].map((points) => expect.closeTo(points, 0)));
    await shot(page, "pdf-02-report-exported");
  });
});

// Inside the desktop app the shell saves the file and says afterwards how that went. Here an
// init script stands in for it: it gives the page the shell's bridge and notes the addresses
// the page hands over for saving; the test answers for the shell once the page is waiting.
const SHELL = `
  window.webkit = { messageHandlers: { velkSpeech: { postMessage: () => undefined } } };
  window.__handedOver = [];
  document.addEventListener("click", (event) => {
    const link = event.target instanceof Element ? event.target.closest("a[download]") : null;
    if (link) window.__handedOver.push(link.href);
  }, true);
`;

describe("PDF export inside the desktop app", () => {
  const unwritable = "下载目录 /home/组员/Downloads 不存在、不是文件夹或不可写入，文件未能保存。";
  const cases = [
    { name: "a save that fails says why and never claims the file was downloaded", ok: false, reason: unwritable },
    { name: "a save that succeeds says the file was downloaded", ok: true, reason: undefined },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const inApp = await openPage(browser, server.url, SHELL);
      try {
        await enterStep(inApp, 0);
        await openTab(inApp, "卡片");
        const card = inApp.getByTestId("card-1-1");
        await card.getByRole("button", { name: "导出 PDF" }).click();
        await card.getByRole("status").filter({ hasText: "正在保存：1-1 问题方向卡.pdf" }).waitFor({ timeout: 60_000 });
        expect(await card.getByTestId("pdf-done").count()).toBe(0);
        expect(await card.getByRole("button", { name: "导出 PDF" }).isDisabled()).toBe(true);

        const handedOver = await inApp.evaluate(() => (window as unknown as { __handedOver: string[] }).__handedOver);
        expect(handedOver).toHaveLength(1);
        await inApp.evaluate(
          (detail) => window.dispatchEvent(new CustomEvent("velk-download", { detail })),
          { url: handedOver[0], ok: c.ok, reason: c.reason },
        );
        if (c.ok) {
          await expect.poll(() => card.getByTestId("pdf-done").textContent()).toBe("已下载：1-1 问题方向卡.pdf");
          expect(await card.getByRole("alert").count()).toBe(0);
        } else {
          await expect.poll(() => card.getByRole("alert").textContent()).toBe(unwritable);
          expect(await card.getByTestId("pdf-done").count()).toBe(0);
          await card.getByRole("alert").scrollIntoViewIfNeeded();
          await shot(inApp, "pdf-03-save-failed-in-app");
        }
        expect(await card.getByRole("status").count()).toBe(0);
        expect(await card.getByRole("button", { name: "导出 PDF" }).isEnabled()).toBe(true);
      } finally {
        await inApp.context().close();
      }
    });
  }
});
