// The engine panel and the model manager against the real server and a stand-in Ollama: the
// language model's state as Ollama reports it, a start with its wait, and a model download
// followed through its progress, a pause, a resume, an error and a delete. Where the server
// names a missing display, a voice mode, a time stamp or a failed download in its own terms,
// the page says what it means for the class and keeps the server's words as a detail line.
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { type FakeOllama, startFakeOllama } from "./fakeOllama";
import { PDF_TOOL, type RunningServer, freePort, launchBrowser, openPage, startServer } from "./harness";
import { chooseModel, openTab, press, shot } from "./steps";

const INSTALLED = { name: "qwen2.5:1.5b", size: 1033895936, digest: "sha256:0123456789abcdef0123", modified_at: "2026-12-01T08:00:00Z" };
const PULLED = "model-ollama:qwen3.5:2b";
const GIB = 1024 ** 3;
// Ollama counts whole bytes; a fractional count is no count at all to the server.
const TOTAL = Math.round(2.7 * GIB);
const bytes = (share: number) => Math.round(share * TOTAL);

let ollama: FakeOllama;
let server: RunningServer;
let browser: Browser;
let page: Page;

const row = () => page.getByTestId(PULLED);
const rowButton = (name: string) => row().getByRole("button", { name, exact: true });
const status = () => row().getByTestId("model-status").textContent();
const lastPull = () => ollama.pulls.at(-1)!;

beforeAll(async () => {
  ollama = await startFakeOllama([INSTALLED]);
  // No display for velk-pdf, and a model hub that cannot be reached (its proxy does not answer).
  server = await startServer({ env: { VELK_PDF_BIN: PDF_TOOL, https_proxy: `http://127.0.0.1:${await freePort()}` } });
  browser = await launchBrowser();
  page = await openPage(browser, server.url);
  await chooseModel(page, INSTALLED.name, ollama.port);
});

afterAll(async () => {
  await browser?.close();
  await server?.stop();
  server?.cleanup();
  await ollama?.close();
});

describe("engine panel", () => {
  test("shows Ollama's models and the active model as the server reports them, and a start's wait", async () => {
    await page.getByRole("button", { name: "本地引擎" }).click();
    const llm = page.getByTestId("engine-llm");
    await expect.poll(() => llm.getByTestId("engine-message").textContent()).toBe("本地引擎就绪 · qwen2.5:1.5b");
    expect(await llm.getByTestId("active-model").textContent()).toBe("qwen2.5:1.5b");
    expect(await llm.getByTestId("engine-models").textContent()).toContain("sha256:01234");
    expect(await llm.getByTestId("engine-ok").textContent()).toBe("就绪");

    ollama.holdTags(true);
    const started = page.waitForResponse((reply) => reply.url().endsWith("/api/engine/start"));
    await llm.getByRole("button", { name: "启动 Ollama" }).click();
    await expect.poll(() => llm.getByTestId("waiting-seconds").textContent()).toMatch(/^\d+ 秒$/);
    expect(await llm.getByRole("button", { name: "启动 Ollama" }).isDisabled()).toBe(true);
    await shot(page, "engines-01-starting");
    ollama.holdTags(false);
    expect((await started).status()).toBe(200);
    await llm.getByTestId("waiting").waitFor({ state: "detached" });
    expect(await llm.getByTestId("engine-message").textContent()).toBe("本地引擎就绪 · qwen2.5:1.5b");
    expect(await llm.getByTestId("engine-start-error").count()).toBe(0);
    await page.setViewportSize({ width: 1024, height: 700 });
    await shot(page, "engines-02-panel-1024");
    await page.setViewportSize({ width: 1280, height: 800 });
    await shot(page, "engines-03-panel-1280");
    await page.getByTestId("engines-panel").getByRole("button", { name: "关闭" }).click();
  });
});

describe("model manager", () => {
  test("lists the catalog with the machine's profile and what Ollama already has", async () => {
    await page.getByRole("button", { name: "模型管理" }).click();
    await page.getByTestId("hardware").waitFor();
    expect(await page.getByTestId("hardware").textContent()).toMatch(/GB 内存/);
    expect(await page.getByTestId("hardware").textContent()).toContain("本机推荐：");
    expect(await page.locator(".model-row").count()).toBe(10);
    const installed = page.getByTestId("model-ollama:qwen2.5:1.5b");
    expect(await installed.getByTestId("model-status").textContent()).toBe("已完成");
    expect(await installed.getByRole("button", { name: "删除" }).count()).toBe(1);
    expect(await status()).toBe("未下载");
    await shot(page, "models-01-catalog-1280");
  });

  test("a download shows its stage, percent, bytes and speed; pause stops it and resume starts again", async () => {
    await rowButton("下载").click();
    await expect.poll(() => ollama.pulls.length).toBe(1);
    expect(lastPull().name).toBe("qwen3.5:2b");
    await expect.poll(status).toBe("下载中");

    lastPull().send({ status: "pulling manifest" });
    await expect.poll(() => row().getByTestId("current-file").textContent()).toBe("当前：pulling manifest");
    let completed = bytes(0.25);
    lastPull().send({ status: "pulling 6a0746a1ec1a", completed, total: TOTAL });
    await expect.poll(() => row().getByTestId("percent").textContent()).toBe("25.0%");
    expect(await row().getByTestId("bytes").textContent()).toBe("691.2 MB / 2.7 GB");
    expect(await row().getByTestId("current-file").textContent()).toBe("当前：pulling 6a0746a1ec1a");
    // The server measures the speed between lines at least half a second apart; each line is
    // sent only once the page has shown the one before, so time passes between them.
    for (let round = 0; round < 10 && ((await row().getByTestId("speed").textContent()) ?? "") === ""; round += 1) {
      completed += 27 * 1024 ** 2;
      lastPull().send({ status: "pulling 6a0746a1ec1a", completed, total: TOTAL });
      const shown = `${((completed / TOTAL) * 100).toFixed(1)}%`;
      await expect.poll(() => row().getByTestId("percent").textContent()).toBe(shown);
    }
    expect(await row().getByTestId("speed").textContent()).toMatch(/^\d+(\.\d)? (B|KB|MB|GB)\/s$/);
    await shot(page, "models-02-downloading-1280");
    await page.setViewportSize({ width: 1024, height: 700 });
    await row().scrollIntoViewIfNeeded();
    await shot(page, "models-03-downloading-1024");
    await page.setViewportSize({ width: 1280, height: 800 });

    await rowButton("暂停").click();
    await expect.poll(() => lastPull().closed).toBe(true);
    await expect.poll(status).toBe("已暂停");
    expect(await row().getByTestId("speed").textContent()).toBe("");
    expect(await row().getByTestId("percent").textContent()).not.toBe("0.0%");

    await rowButton("继续下载").click();
    await expect.poll(() => ollama.pulls.length).toBe(2);
    await expect.poll(status).toBe("下载中");
    lastPull().send({ status: "pulling 6a0746a1ec1a", completed: bytes(0.5), total: TOTAL });
    await expect.poll(() => row().getByTestId("percent").textContent()).toBe("50.0%");
  });

  test("a failed pull shows Ollama's error; a new download completes; delete asks first", async () => {
    lastPull().send({ error: "pull model manifest: file does not exist" });
    await expect.poll(status).toBe("下载出错");
    expect(await row().getByTestId("model-error").textContent()).toBe("pull model manifest: file does not exist");

    await rowButton("下载").click();
    await expect.poll(() => ollama.pulls.length).toBe(3);
    await expect.poll(status).toBe("下载中");
    lastPull().send({ status: "success", completed: TOTAL, total: TOTAL });
    lastPull().end();
    await expect.poll(status).toBe("已完成");
    expect(await row().getByTestId("model-error").count()).toBe(0);

    const asked: string[] = [];
    page.on("dialog", (dialog) => asked.push(dialog.message()));
    await rowButton("删除").click();
    await expect.poll(() => ollama.deleted).toEqual(["qwen3.5:2b"]);
    expect(asked).toEqual(["确定删除模型「Qwen3.5 2B」吗？已下载的文件会被移除，之后需要重新下载。"]);
    await expect.poll(status).toBe("未下载");
    expect(await rowButton("下载").count()).toBe(1);
  });
});

describe("model manager polling", () => {
  test("the catalog is asked again only while a download runs", async () => {
    // A page on a clock of the test's own, so "no request for ten seconds" needs no waiting.
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    await context.clock.install();
    const other = await context.newPage();
    const asked: string[] = [];
    other.on("request", (request) => asked.push(new URL(request.url()).pathname));
    const catalogAsks = () => asked.filter((path) => path === "/api/models/catalog").length;
    await other.goto(server.url);
    await other.getByTestId("workshop-title").filter({ hasText: /\S/ }).waitFor();
    await other.getByRole("button", { name: "模型管理" }).click();
    const target = other.getByTestId("model-ollama:qwen3.5:4b");
    const pulls = ollama.pulls.length;
    await target.getByRole("button", { name: "下载", exact: true }).click();
    await expect.poll(() => ollama.pulls.length).toBe(pulls + 1);
    await expect.poll(() => target.getByTestId("model-status").textContent()).toBe("下载中");

    const before = catalogAsks();
    await other.clock.runFor(1_000);
    await expect.poll(catalogAsks).toBeGreaterThan(before);

    await target.getByRole("button", { name: "暂停", exact: true }).click();
    await expect.poll(() => target.getByTestId("model-status").textContent()).toBe("已暂停");
    await expect.poll(() => ollama.pulls.at(-1)!.closed).toBe(true);
    const paused = catalogAsks();
    const healthBefore = asked.filter((path) => path === "/api/health").length;
    await other.clock.runFor(10_000);
    // The page's own health check proves the timers ran; the catalog stayed quiet meanwhile.
    await expect.poll(() => asked.filter((path) => path === "/api/health").length).toBeGreaterThan(healthBefore);
    expect(catalogAsks()).toBe(paused);
    await context.close();
  });
});

describe("in words a teacher can act on", () => {
  test("PDF export on a computer without a display says so and points to 打印此卡", async () => {
    await page.reload();
    await page.getByTestId("tile-0").waitFor();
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
    expect(await models.textContent()).not.toContain(INSTALLED.modified_at);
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
