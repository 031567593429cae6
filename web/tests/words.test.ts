// Messages a teacher can act on: where the server's answer names a missing display, a voice
// mode, a time stamp or a failed download in its own terms, the page says what it means for
// the class and keeps the server's words as a detail line.
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { type FakeOllama, startFakeOllama } from "./fakeOllama";
import { REPO_ROOT, type RunningServer, freePort, launchBrowser, openPage, startServer } from "./harness";
import { openTab, press, shot } from "./steps";

const PDF_TOOL = process.env.VELK_PDF_BIN ?? join(REPO_ROOT, "build", "tools", "pdf", "velk-pdf");
const INSTALLED = { name: "qwen2.5:1.5b", size: 1033895936, digest: "sha256:0123456789abcdef0123", modified_at: "2025-01-01T00:00:00Z" };

let ollama: FakeOllama;
let server: RunningServer;
let browser: Browser;
let page: Page;

beforeAll(async () => {
  ollama = await startFakeOllama([INSTALLED]);
  // No display for velk-pdf, and a model hub that cannot be reached (its proxy does not answer).
  server = await startServer({ env: { VELK_PDF_BIN: PDF_TOOL, https_proxy: `http://127.0.0.1:${await freePort()}` } });
  browser = await launchBrowser();
  page = await openPage(browser, server.url);
  await page.getByRole("button", { name: "工作坊", exact: true }).click();
  await page.getByLabel("模型名称").fill(INSTALLED.name);
  await page.getByLabel("端口", { exact: true }).fill(String(ollama.port));
  await press(page, page.getByRole("button", { name: "保存模型设置" }));
  await page.getByRole("button", { name: "关闭" }).click();
});

afterAll(async () => {
  await browser?.close();
  await server?.stop();
  server?.cleanup();
  await ollama?.close();
});

describe("in words a teacher can act on", () => {
  test("PDF export on a computer without a display says so and points to 打印此卡", async () => {
    await press(page, page.getByTestId("tile-0"));
    await openTab(page, "卡片");
    const card = page.getByTestId("card-1-1");
    await card.getByRole("button", { name: "导出 PDF" }).click();
    const error = card.getByTestId("pdf-error");
    await error.waitFor({ timeout: 60_000 });
    expect(await error.textContent()).toMatch(/^这台电脑没有可用的图形显示/);
    expect(await error.textContent()).toContain("「打印此卡」可以照常使用");
    expect(await card.getByTestId("pdf-error-detail").textContent()).toMatch(/^PDF 渲染失败：Error: No display to render on/);
    await shot(page, "72-pdf-no-display");
  });

  test("the engines panel names the voice mode in words and shows Ollama's dates in local form, its digest as a version", async () => {
    await page.getByRole("button", { name: "本地引擎" }).click();
    const voice = page.getByTestId("engine-voice");
    const mode = voice.getByTestId("voice-mode");
    await mode.waitFor();
    const down = (await (await fetch(`${server.url}/api/voice/status`)).json()) as { mode: string };
    expect(await voice.getByTestId("voice-mode-detail").textContent()).toBe(down.mode);
    expect((await mode.textContent())?.replace(down.mode, "")).toMatch(/^语音模式：[^a-z]+$/);

    const models = page.getByTestId("engine-models");
    await models.waitFor();
    expect(await models.textContent()).not.toContain("2025-01-01T00:00:00Z");
    expect(await models.getByTestId("model-modified").textContent()).toBe(
      `更新于 ${await page.evaluate((stamp) => new Date(stamp).toLocaleString("zh-CN", { dateStyle: "medium", timeStyle: "short" }), INSTALLED.modified_at)}`,
    );
    expect(await models.getByTestId("model-digest").textContent()).toBe("版本号 sha256:01234");
    await shot(page, "73-engines-words");
    await page.getByTestId("engines-panel").getByRole("button", { name: "关闭" }).click();
  });

  test("a hub download that cannot connect says so in Chinese, without a stale stage; the bundled voice says how it is installed", async () => {
    const catalog = (await (await fetch(`${server.url}/api/models/catalog`)).json()) as { models: { id: string; provider: string }[] };
    const hub = catalog.models.find((item) => item.provider === "hf-repo")!.id;
    const bundled = catalog.models.find((item) => item.provider === "bundled")!.id;
    await page.getByRole("button", { name: "模型管理" }).click();
    const row = page.getByTestId(`model-${hub}`);
    await row.getByRole("button", { name: "下载", exact: true }).click();
    await expect.poll(() => row.getAttribute("data-status"), { timeout: 30_000 }).toBe("error");
    expect(await row.getByTestId("model-error").textContent()).toMatch(/^连接不上模型仓库/);
    expect(await row.getByTestId("model-error-detail").textContent()).toMatch(/^获取模型清单失败：/);
    expect(await row.getByTestId("current-file").count()).toBe(0);
    expect(await row.textContent()).not.toContain("准备连接");

    const voice = page.getByTestId(`model-${bundled}`);
    expect(await voice.getByTestId("model-status").textContent()).toBe("未安装");
    expect(await voice.getByTestId("bundled-how").textContent()).toContain("README「Spoken replies」");
    expect(await voice.getByRole("button").count()).toBe(0);
    await shot(page, "74-models-words");
    await page.getByTestId("model-manager").getByRole("button", { name: "关闭" }).click();
  });
});
