// The image and voice engines as the server starts them: stand-in engine scripts in the
// server's resource folder, started from the engine panel, then used by step 05's picture and
// by a spoken exchange recorded from the browser's (fake) microphone.
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { REPO_ROOT, type RunningServer, freePort, launchBrowser, openPage, startServer } from "./harness";
import { openTab, press, settled, shot } from "./steps";

const ENGINE = new URL("./fixtures/fake-engine.py", import.meta.url);
const PNG_DATA = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEElEQVR4nGOQzSoGIgYIBQAaDgPpZCh4aQAAAABJRU5ErkJggg==";

let root: string;
let server: RunningServer;
let browser: Browser;
let page: Page;
let id: string;
let imagePort: number;
let voicePort: number;

const logged = (folder: string): { path: string; body: Record<string, any> }[] => {
  const log = join(root, folder, "requests.jsonl");
  if (!existsSync(log)) return [];
  return readFileSync(log, "utf8").trim().split("\n").filter(Boolean).map((line) => JSON.parse(line));
};

function stopEngines() {
  for (const folder of ["image-engine", "voice"]) {
    const pidFile = join(root, folder, "pid");
    if (!existsSync(pidFile)) continue;
    try {
      process.kill(Number(readFileSync(pidFile, "utf8")), "SIGTERM");
    } catch {
      // Already gone.
    }
  }
}

async function setPort(card: string, port: number) {
  const section = page.getByTestId(card);
  await section.getByLabel("端口").fill(String(port));
  await section.getByRole("button", { name: "保存端口" }).click();
}

beforeAll(async () => {
  root = mkdtempSync(join(tmpdir(), "velk-engines-"));
  symlinkSync(join(REPO_ROOT, "dist"), join(root, "dist"));
  mkdirSync(join(root, "image-engine"));
  mkdirSync(join(root, "voice"));
  copyFileSync(ENGINE, join(root, "image-engine", "sd15_lcm_server.py"));
  copyFileSync(ENGINE, join(root, "voice", "minicpm_o_server.py"));
  [imagePort, voicePort] = [await freePort(), await freePort()];

  server = await startServer({ cwd: root });
  id = ((await (await fetch(`${server.url}/api/workshops`)).json()) as { active: { id: string } }).active.id;
  // A workshop whose first four steps are done, so step 05 may draw; no language model, so the
  // picture's prompt is the fixed template of the chosen style.
  await server.stop();
  const file = join(server.dataDir, `${id}.json`);
  const doc = JSON.parse(readFileSync(file, "utf8"));
  for (const index of [0, 1, 2, 3]) doc.steps[index].confirmed = true;
  doc.steps[3].fields["一句话点子"] = "食堂窗口排队提醒";
  doc.steps[4].fields["原型用途"] = "让新生提前知道哪个窗口人少";
  doc.engine = { ...doc.engine, model: "" };
  writeFileSync(file, JSON.stringify(doc, null, 2));
  await server.restart();

  browser = await launchBrowser(["--use-fake-ui-for-media-stream", "--use-fake-device-for-media-stream", "--autoplay-policy=no-user-gesture-required"]);
  // The desktop shell's speech bridge, silent: the test plays its events itself.
  page = await openPage(browser, server.url, "window.webkit = { messageHandlers: { velkSpeech: { postMessage: () => undefined } } };");
});

afterAll(async () => {
  await browser?.close();
  await server?.stop();
  if (root) {
    stopEngines();
    rmSync(root, { recursive: true, force: true });
  }
  server?.cleanup();
});

describe("engine starts", () => {
  test("the image and voice engines start from the panel and report themselves as the server sees them", async () => {
    await page.getByRole("button", { name: "本地引擎" }).click();
    const image = page.getByTestId("engine-image");
    const voice = page.getByTestId("engine-voice");
    await setPort("engine-image", imagePort);
    await expect.poll(() => image.getByTestId("engine-message").textContent()).toBe(`未检测到 127.0.0.1:${imagePort} 的 SD 1.5 + LCM 图片引擎`);
    expect(await image.getByTestId("engine-ok").textContent()).toBe("未启动");

    // Down, the voice engine names the speech fallback in force; the page shows it as given.
    await setPort("engine-voice", voicePort);
    const down = (await (await fetch(`${server.url}/api/voice/status?port=${voicePort}`)).json()) as { mode: string; kokoroReady: boolean; message: string };
    await expect.poll(() => voice.getByTestId("engine-message").textContent()).toBe(down.message);
    expect(await voice.getByTestId("voice-mode-detail").textContent()).toBe(down.mode);
    expect(await voice.getByTestId("kokoro-ready").textContent()).toBe(`Kokoro 开源神经语音：${down.kokoroReady ? "可用" : "不可用"}`);

    const started = page.waitForResponse((reply) => reply.url().endsWith("/api/image/start"));
    await image.getByRole("button", { name: "启动图片引擎" }).click();
    await image.getByTestId("waiting").waitFor();
    expect((await started).status()).toBe(200);
    await expect.poll(() => image.getByTestId("engine-message").textContent()).toBe("本地图片引擎就绪 · fake-sd15 (cpu)");
    expect(await image.getByTestId("engine-ok").textContent()).toBe("就绪");
    expect(existsSync(join(root, "image-engine", "pid"))).toBe(true);

    await voice.getByRole("button", { name: "启动语音引擎" }).click();
    await expect.poll(() => voice.getByTestId("engine-message").textContent()).toBe("全双工语音就绪 · fake-minicpm");
    expect(await voice.getByTestId("voice-mode").textContent()).toBe("语音模式：全双工语音对话（MiniCPM-o 4.5）minicpm-o-4.5-4bit");
    expect(await voice.getByTestId("voice-mode-detail").textContent()).toBe("minicpm-o-4.5-4bit");
    await shot(page, "engines-04-sidecars-started");
    await page.getByTestId("engines-panel").getByRole("button", { name: "关闭" }).click();
  });
});

describe("step 05's prototype picture", () => {
  test("the picture is drawn in the chosen style and step count and shown with its prompt", async () => {
    await press(page, page.getByTestId("tile-4"));
    const panel = page.getByTestId("prototype-image");
    await panel.getByLabel("画面风格").selectOption("2");
    await panel.getByLabel("生成步数").fill("8");
    await press(page, panel.getByRole("button", { name: "生成原型主图" }));
    expect(await panel.getByTestId("generated-image").getAttribute("src")).toBe(PNG_DATA);
    const sent = logged("image-engine").filter((entry) => entry.path === "/api/generate");
    expect(sent).toHaveLength(1);
    expect(sent[0].body).toMatchObject({ steps: 8, width: 768, height: 768 });
    expect(sent[0].body.prompt).toMatch(/^3x3 grid comic storyboard illustration/);
    expect(await panel.getByTestId("english-prompt").textContent()).toBe(`英文提示词：${sent[0].body.prompt}`);
    expect(await panel.textContent()).toContain("耗时：2.3 秒");
    expect(server.workshopFile(id).steps[4].customPrototypeImage).toBe(PNG_DATA);
    await page.setViewportSize({ width: 1024, height: 700 });
    await panel.scrollIntoViewIfNeeded();
    await shot(page, "prototype-01-picture-1024");
    await page.setViewportSize({ width: 1280, height: 800 });
    await panel.scrollIntoViewIfNeeded();
    await shot(page, "prototype-02-picture-1280");
  });

  test("an engine that does not answer is refused in the server's own words", async () => {
    const dead = await freePort();
    await page.getByRole("button", { name: "本地引擎" }).click();
    await setPort("engine-image", dead);
    await page.getByTestId("engines-panel").getByRole("button", { name: "关闭" }).click();
    await press(page, page.getByTestId("prototype-image").getByRole("button", { name: "生成原型主图" }));
    expect(await page.getByTestId("error").textContent()).toContain(
      `未检测到 127.0.0.1:${dead} 上的 SD 1.5 + LCM 本地图片引擎，请先在右上角「本地引擎」或「模型管理」中启动。`,
    );
    await page.getByRole("button", { name: "本地引擎" }).click();
    await setPort("engine-image", imagePort);
    await page.getByTestId("engines-panel").getByRole("button", { name: "关闭" }).click();
  });
});

describe("spoken exchange with the voice engine", () => {
  test("a recording with a visible level goes to the engine, and its answer is heard and noted", async () => {
    await openTab(page, "引导操作");
    // Spoken input found no microphone earlier; a working exchange shows that it is there now.
    await page.getByRole("button", { name: "语音输入", exact: true }).click();
    await page.evaluate(() => window.__velkNativeSpeechEvent?.({ type: "error", message: "未检测到可用的麦克风输入设备，请检查系统音频输入设置。" }));
    await page.getByTestId("speech-error").waitFor();
    const exchange = page.getByTestId("voice-exchange");
    await exchange.getByRole("button", { name: "开始录音" }).click();
    // The fake microphone plays a tone, so the level must rise above zero.
    await expect.poll(async () => Number(await exchange.getByTestId("level").getAttribute("aria-valuenow"))).toBeGreaterThan(0);
    await shot(page, "voice-03-recording");
    await press(page, exchange.getByRole("button", { name: "结束并发送" }));
    await settled(page);
    const sent = logged("voice").filter((entry) => entry.path === "/api/duplex");
    expect(sent).toHaveLength(1);
    expect(sent[0].body.audio_base64.startsWith("UklGR")).toBe(true);
    expect(sent[0].body.step_context).toMatch(/^当前步骤：第 05 步\n已收集字段：\{.*"原型用途":"让新生提前知道哪个窗口人少"/);
    expect(await exchange.getByTestId("voice-heard").textContent()).toBe("听到：我们想做一个排队提醒");
    expect(server.workshopFile(id).steps[4].notes.at(-1)).toMatchObject({ value: "🎙️ 我们想做一个排队提醒", reply: "好主意，请把它写成一句话点子。" });
    await expect.poll(() => page.getByTestId("reply-audio").getAttribute("src")).toMatch(/^data:audio\/wav;base64,UklGR/);
    expect(await page.getByTestId("notes").textContent()).toContain("好主意，请把它写成一句话点子。");
    expect(await page.getByTestId("speech-error").count()).toBe(0);
  });
});
