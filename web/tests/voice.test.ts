// Spoken replies and spoken input in the browser against the real server: the reply's audio
// comes from the server's speech synthesis (a stand-in speech tool that logs what it was
// given), and the desktop shell's speech bridge is played by a script in the page.
import { copyFileSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { type RunningServer, launchBrowser, openPage, startServer } from "./harness";
import { press, runWithoutModel, send, settled, shot } from "./steps";

// The shell's side of the bridge: what the page posts is kept for the test to read, and every
// playback the page starts is noted.
const SHELL = `
  window.__bridge = [];
  window.webkit = { messageHandlers: { velkSpeech: { postMessage: (message) => window.__bridge.push(JSON.parse(JSON.stringify(message))) } } };
  window.__played = [];
  document.addEventListener("play", (event) => window.__played.push(event.target.currentSrc || event.target.src), true);
`;

let runtime: string;
let server: RunningServer;
let browser: Browser;
let page: Page;

interface ToolCall {
  text: string;
  speed: string;
}

const calls = (): ToolCall[] => {
  const log = join(runtime, "calls.jsonl");
  if (!existsSync(log)) return [];
  return readFileSync(log, "utf8").trim().split("\n").filter(Boolean).map((line) => JSON.parse(line) as ToolCall);
};
const audioSrc = () => page.getByTestId("reply-audio").getAttribute("src");
const spokenText = (src: string | null) => Buffer.from((src ?? "").replace(/^data:audio\/wav;base64,/, ""), "base64").toString("utf8");
const bridge = () => page.evaluate(() => (window as unknown as { __bridge: unknown[] }).__bridge);
const shell = (event: object) => page.evaluate((sent) => window.__velkNativeSpeechEvent?.(sent), event);
const messageBox = () => page.getByLabel("消息", { exact: true });

beforeAll(async () => {
  runtime = mkdtempSync(join(tmpdir(), "velk-speech-"));
  copyFileSync(new URL("./fixtures/fake-wexmoor-tts", import.meta.url), join(runtime, "wexmoor-tts"));
  server = await startServer({ env: { VELK_SPEECH_RUNTIME: runtime } });
  browser = await launchBrowser(["--autoplay-policy=no-user-gesture-required"]);
  page = await openPage(browser, server.url, SHELL);
  await runWithoutModel(page);
  await press(page, page.getByTestId("tile-0"));
});

afterAll(async () => {
  await browser?.close();
  await server?.stop();
  server?.cleanup();
  if (runtime) rmSync(runtime, { recursive: true, force: true });
});

describe("spoken replies", () => {
  test("a reply is synthesised at the chosen speed and played", async () => {
    await page.getByLabel("语速").selectOption("1.1");
    await send(page, "目标用户：高一新生");
    await expect.poll(audioSrc).toMatch(/^data:audio\/wav;base64,/);
    const call = calls().at(-1)!;
    expect(call.speed).toBe("1.10");
    expect(call.text).toContain("具体场景");
    expect(spokenText(await audioSrc())).toContain(call.text);
    await expect.poll(() => page.evaluate(() => (window as unknown as { __played: string[] }).__played.length)).toBeGreaterThan(0);
    await shot(page, "voice-01-reply-spoken");
  });

  test("a newer reading stops an older one that is still being synthesised", async () => {
    await send(page, "具体场景：第一次去食堂排队");
    await expect.poll(() => calls().length).toBe(2);
    // That reply's own reading has come back before the two readings under test start.
    await expect.poll(async () => spokenText(await audioSrc())).toContain(calls()[1].text);
    await page.evaluate(() => {
      (window as unknown as { __played: string[] }).__played = [];
    });
    let answered = 0;
    page.on("response", (reply) => {
      if (reply.url().endsWith("/api/voice/tts")) answered += 1;
    });
    writeFileSync(join(runtime, "hold"), "");
    const readButtons = page.getByTestId("notes").getByRole("button", { name: "朗读", exact: true });
    await readButtons.nth(0).click();
    await expect.poll(() => calls().length).toBe(3);
    await readButtons.nth(1).click();
    await expect.poll(() => calls().length).toBe(4);
    rmSync(join(runtime, "hold"));
    await expect.poll(() => answered).toBe(2);
    const [older, newer] = calls().slice(2).map((call) => call.text);
    await expect.poll(async () => spokenText(await audioSrc())).toContain(newer);
    const played = await page.evaluate(() => (window as unknown as { __played: string[] }).__played);
    expect(played.length).toBeGreaterThan(0);
    for (const src of played) {
      expect(spokenText(src)).toContain(newer);
      expect(spokenText(src)).not.toContain(older);
    }
  });

  test("the mute switch silences replies and is remembered over a reload", async () => {
    await page.getByLabel("朗读回复").uncheck();
    await page.reload();
    // The address keeps the step, so the reload opens it again.
    await page.getByTestId("step-0").waitFor();
    expect(await page.getByLabel("朗读回复").isChecked()).toBe(false);
    expect(await page.getByLabel("语速").inputValue()).toBe("1.1");
    const before = calls().length;
    await send(page, "遇到的问题：不知道哪个窗口人少");
    await settled(page);
    expect(calls().length).toBe(before);
    expect(await audioSrc()).toBeNull();
    await page.getByLabel("朗读回复").check();
  });
});

describe("spoken replies without a voice on the machine", () => {
  test("the server's refusal is shown and the browser's own voice reads the reply", async () => {
    const other = await openPage(
      browser,
      server.url,
      `window.__spoken = [];
       window.speechSynthesis.speak = (utterance) => { window.__spoken.push({ text: utterance.text, lang: utterance.lang, rate: utterance.rate }); setTimeout(() => utterance.onend && utterance.onend(), 0); };`,
    );
    // The server of a machine without any speech synthesis, in its own words.
    await other.route("**/api/voice/tts", (route) =>
      route.fulfill({ status: 500, contentType: "application/json", body: JSON.stringify({ error: "缺少 Kokoro 语音运行时与本机 say 语音合成" }) }),
    );
    await other.getByTestId("tile-0").click();
    await other.getByTestId("notes").getByRole("button", { name: "朗读", exact: true }).first().click();
    await expect.poll(() => other.getByTestId("voice-error").textContent()).toBe("朗读失败：缺少 Kokoro 语音运行时与本机 say 语音合成；已改用浏览器自带的朗读。");
    const spoken = (await other.evaluate(() => (window as any).__spoken)) as { text: string; lang: string; rate: number }[];
    expect(spoken).toHaveLength(1);
    expect(spoken[0]).toMatchObject({ lang: "zh-CN", rate: expect.closeTo(0.92, 5) });
    expect(spoken[0].text).toBe(await other.getByTestId("reply").first().locator("p").textContent());
    await expect.poll(() => other.getByTestId("reply-audio").getAttribute("data-state")).toBe("idle");
    await other.context().close();
  });
});

describe("spoken input through the desktop shell's bridge", () => {
  test("interim text shows live, levels move the meter, final text lands in the message box", async () => {
    await messageBox().fill("");
    await page.getByRole("button", { name: "语音输入", exact: true }).click();
    await expect.poll(bridge).toContainEqual({ action: "start" });
    await shell({ type: "started" });
    await expect.poll(() => page.getByTestId("speech-interim").textContent()).toBe("正在听…");
    await shell({ type: "interim", text: "自拟命题" });
    await expect.poll(() => page.getByTestId("speech-interim").textContent()).toBe("正在听：自拟命题");
    await shell({ type: "level", level: 0.42 });
    await expect.poll(() => page.getByTestId("level").getAttribute("aria-valuenow")).toBe("42");
    await shell({ type: "final", text: "自拟命题：食堂窗口排队提醒" });
    await expect.poll(() => messageBox().inputValue()).toBe("自拟命题：食堂窗口排队提醒");
    expect(await page.getByTestId("speech-interim").textContent()).toBe("正在听…");
    await shot(page, "voice-02-listening");

    // Events the shell never sends in this shape are ignored rather than typed into the box.
    await shell({ type: "final", text: 42 });
    await shell({ type: "bogus", text: "不该出现" });
    expect(await messageBox().inputValue()).toBe("自拟命题：食堂窗口排队提醒");

    await page.getByRole("button", { name: "停止语音输入" }).click();
    await expect.poll(bridge).toContainEqual({ action: "stop" });
    await shell({ type: "stopped" });
    await page.getByRole("button", { name: "语音输入", exact: true }).waitFor();

    await send(page, await messageBox().inputValue());
    const notes = server.workshopFile(await page.evaluate(async () => ((await (await fetch("/api/workshops")).json()) as { active: { id: string } }).active.id)).steps[0].notes;
    expect(notes.at(-1).value).toBe("自拟命题：食堂窗口排队提醒");
  });

  test("the shell's errors are shown and a start that fails leaves typing as it was", async () => {
    await messageBox().fill("已经打的字");
    await page.getByRole("button", { name: "语音输入", exact: true }).click();
    await shell({ type: "error", message: "未检测到可用的麦克风输入设备，请检查系统音频输入设置。" });
    await expect.poll(() => page.getByTestId("speech-error").textContent()).toBe("未检测到可用的麦克风输入设备，请检查系统音频输入设置。");
    await page.getByRole("button", { name: "语音输入", exact: true }).waitFor();
    expect(await messageBox().inputValue()).toBe("已经打的字");
    await messageBox().fill("");
  });

  test("while a reply is read aloud the microphone is muted, and unmuted after", async () => {
    const mutes = async () => ((await bridge()) as { action: string; muted?: boolean }[]).filter((message) => message.action === "setMuted");
    // The reply to the message sent earlier may still be playing; this test starts in quiet.
    await expect.poll(() => page.getByTestId("reply-audio").getAttribute("data-state")).toBe("idle");
    await page.evaluate(() => {
      (window as unknown as { __bridge: unknown[] }).__bridge = [];
    });
    await page.getByRole("button", { name: "语音输入", exact: true }).click();
    await shell({ type: "started" });
    // A new session starts unmuted, whatever an earlier one was left at.
    await expect.poll(mutes).toEqual([{ action: "setMuted", muted: false }]);
    await page.getByTestId("notes").getByRole("button", { name: "朗读", exact: true }).last().click();
    await expect.poll(mutes).toEqual([
      { action: "setMuted", muted: false },
      { action: "setMuted", muted: true },
      { action: "setMuted", muted: false },
    ]);
    await page.getByRole("button", { name: "停止语音输入" }).click();
    await shell({ type: "stopped" });
  });
});

// A plain browser: the page uses the browser's own recognition, played here by a scripted
// stand-in, and says plainly when there is none.
const BROWSER_RECOGNITION = `
  window.__recognitions = [];
  window.SpeechRecognition = window.webkitSpeechRecognition = class {
    constructor() { window.__recognitions.push(this); this.started = 0; this.stopped = 0; }
    start() { this.started += 1; setTimeout(() => this.onstart && this.onstart(), 0); }
    stop() { this.stopped += 1; setTimeout(() => this.onend && this.onend(), 0); }
    abort() { this.stop(); }
  };
  window.__hear = (text, isFinal) => {
    const recognition = window.__recognitions.at(-1);
    const result = Object.assign([{ transcript: text }], { isFinal });
    recognition.onresult({ resultIndex: 0, results: [result] });
  };
`;
const NO_RECOGNITION = `delete window.SpeechRecognition; delete window.webkitSpeechRecognition;`;

describe("spoken input in a plain browser", () => {
  test("the browser's recognition fills the box in Chinese and keeps listening across its pauses", async () => {
    const other = await openPage(browser, server.url, BROWSER_RECOGNITION);
    await other.getByTestId("tile-0").click();
    await other.getByTestId("step-0").waitFor();
    await other.getByRole("button", { name: "语音输入", exact: true }).click();
    await other.getByTestId("speech-interim").filter({ hasText: "正在听…" }).waitFor();
    expect(await other.evaluate(() => (window as any).__recognitions[0].lang)).toBe("zh-CN");
    await other.evaluate(() => (window as any).__hear("目标用户", false));
    await expect.poll(() => other.getByTestId("speech-interim").textContent()).toBe("正在听：目标用户");
    await other.evaluate(() => (window as any).__hear("目标用户：住校的高一新生", true));
    await expect.poll(() => other.getByLabel("消息", { exact: true }).inputValue()).toBe("目标用户：住校的高一新生");
    // The browser ends a session after a pause; while the group still talks a new one starts.
    await other.evaluate(() => (window as any).__recognitions[0].onend());
    await expect.poll(() => other.evaluate(() => (window as any).__recognitions.length)).toBe(2);
    await other.getByRole("button", { name: "停止语音输入" }).click();
    await other.getByRole("button", { name: "语音输入", exact: true }).waitFor();
    expect(await other.evaluate(() => (window as any).__recognitions.length)).toBe(2);
    await other.context().close();
  });

  test("without any recognition the page says so and typing works as always", async () => {
    const other = await openPage(browser, server.url, NO_RECOGNITION);
    await other.getByTestId("tile-0").click();
    expect(await other.getByTestId("speech-unavailable").textContent()).toBe("本机暂不支持语音输入，请直接打字。");
    expect(await other.getByRole("button", { name: "语音输入", exact: true }).count()).toBe(0);
    await other.getByLabel("消息", { exact: true }).fill("目标用户：走读生");
    expect(await other.getByLabel("消息", { exact: true }).inputValue()).toBe("目标用户：走读生");
    await other.context().close();
  });
});
