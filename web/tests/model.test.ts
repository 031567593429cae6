// A language-model turn can take minutes. With a slow stand-in for the local model the page
// must show that it is waiting, stay usable meanwhile, and mark the reply the model wrote.
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { type RunningServer, launchBrowser, openPage, startServer } from "./harness";
import { activeId, press, settled, shot } from "./steps";

// Long enough past the four seconds after which the page shows its long-wait
// hint that a loaded machine still sees the hint before the answer comes.
const MODEL_DELAY_MS = 9_000;
const MODEL_REPLY = "好的，目标用户记下了：高一新生。";

let server: RunningServer;
let browser: Browser;
let page: Page;
let slowModel: Server;
let chats = 0;

beforeAll(async () => {
  slowModel = createServer((request, response) => {
    request.resume();
    request.on("end", () => {
      if (request.url !== "/api/chat") {
        response.writeHead(404).end();
        return;
      }
      chats += 1;
      const content = JSON.stringify({ fields: { 目标用户: "高一新生" }, reply: MODEL_REPLY });
      setTimeout(() => {
        response.writeHead(200, { "Content-Type": "application/json" });
        response.end(JSON.stringify({ message: { role: "assistant", content }, done: true }));
      }, MODEL_DELAY_MS);
    });
  });
  await new Promise<void>((done) => slowModel.listen(0, "127.0.0.1", done));
  server = await startServer();
  browser = await launchBrowser();
  page = await openPage(browser, server.url);
});

afterAll(async () => {
  await browser?.close();
  await server?.stop();
  server?.cleanup();
  await new Promise<void>((done) => slowModel?.close(() => done()));
});

describe("a slow local model", () => {
  test("the wait shows progress, the page stays usable, and the reply carries the model's mark", async () => {
    const id = await activeId(page);
    const port = (slowModel.address() as AddressInfo).port;
    await page.getByRole("button", { name: "工作坊", exact: true }).click();
    await page.getByLabel("端口").fill(String(port));
    await press(page, page.getByRole("button", { name: "保存模型设置" }));
    await page.getByRole("button", { name: "关闭" }).click();
    expect(server.workshopFile(id).engine).toEqual({ model: "qwen3.5:4b", port });
    expect(await page.getByTestId("engine").textContent()).toBe("模型：qwen3.5:4b");

    await press(page, page.getByTestId("tile-0"));
    await page.getByLabel("消息", { exact: true }).fill("我们的目标用户是高一新生");
    await page.getByRole("button", { name: "发送", exact: true }).click();
    const busy = page.getByTestId("busy");
    await busy.waitFor();
    expect(await busy.textContent()).toContain("引导师正在回复…");
    await expect.poll(() => busy.textContent(), { timeout: 8_000 }).toContain("本地模型可能需要几分钟");
    expect(await busy.textContent()).toMatch(/\d+ 秒/);
    await page.getByLabel("具体场景").fill("第一次去食堂排队");
    expect(await page.getByLabel("具体场景").inputValue()).toBe("第一次去食堂排队");
    await shot(page, "30-slow-model");

    await settled(page);
    expect(chats).toBeGreaterThan(0);
    const note = server.workshopFile(id).steps[0].notes[0];
    expect(note.aiPowered).toBe(true);
    expect(note.reply).toContain(MODEL_REPLY);
    const reply = page.getByTestId("reply").last();
    expect(await reply.getByTestId("ai-mark").textContent()).toContain("本地模型生成");
    expect(await reply.textContent()).toContain(MODEL_REPLY);
    expect(await page.getByLabel("消息", { exact: true }).inputValue()).toBe("");
  });

  test("the sent message leaves the box at once and waits in the conversation; what is typed meanwhile stays", async () => {
    const box = page.getByLabel("消息", { exact: true });
    await box.fill("遇到的问题：排队太久");
    await page.getByRole("button", { name: "发送", exact: true }).click();
    await page.getByTestId("busy").waitFor();
    expect(await box.inputValue()).toBe("");
    const waiting = page.getByTestId("pending-message");
    expect(await waiting.textContent()).toContain("遇到的问题：排队太久");
    expect(await waiting.textContent()).toContain("等待引导师回复");
    // Ctrl+Enter while the reply is pending does not send what is being typed.
    await box.pressSequentially("具体场景：午饭时间的食堂");
    await box.press("Control+Enter");
    await settled(page);
    expect(await box.inputValue()).toBe("具体场景：午饭时间的食堂");
    await waiting.waitFor({ state: "detached" });
    expect(server.workshopFile(await activeId(page)).steps[0].notes.map((note: { value: string }) => note.value)).toEqual([
      "我们的目标用户是高一新生",
      "遇到的问题：排队太久",
    ]);
    await page.reload();
    await page.getByTestId("step-0").waitFor();
    expect(await page.getByLabel("消息", { exact: true }).inputValue()).toBe("具体场景：午饭时间的食堂");
  });
});
