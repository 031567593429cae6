// The page on the screens a class has: laptops, a projector and a phone. The header keeps
// every word on one line, and a step's conversation and its controls are both within reach.
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { type RunningServer, launchBrowser, openPage, startServer } from "./harness";
import { holdRequests, press, runWithoutModel, send, settled, shot } from "./steps";

let server: RunningServer;
let browser: Browser;
let page: Page;

const SCREENS: [string, number, number][] = [
  ["laptop-small", 1024, 700],
  ["laptop", 1280, 800],
  ["laptop-wide", 1366, 768],
  ["projector", 1920, 1080],
  ["phone", 390, 844],
];

beforeAll(async () => {
  server = await startServer();
  browser = await launchBrowser();
  page = await openPage(browser, server.url);
  // A long title and team name, with the model's name shown, is what squeezed the header.
  const id = await page.evaluate(async () => {
    const reply = await fetch("/api/workshops", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ title: "校园食堂高峰分流设计思维工作坊 · 第 2 轮", teamName: "晨光初中七年级二班第三小组", members: "小林、小王" }),
    });
    return ((await reply.json()) as { workshop: { id: string } }).workshop.id;
  });
  await page.goto(`${server.url}/#/w/${id}`);
  await page.getByTestId("team-name").waitFor();
});

afterAll(async () => {
  await browser?.close();
  await server?.stop();
  server?.cleanup();
});

// Every text of the header stays on one line, and the title keeps room for more than a few
// characters.
async function headerProblems(): Promise<string[]> {
  return page.evaluate(() => {
    const problems: string[] = [];
    const texts = document.querySelectorAll<HTMLElement>(
      ".topbar-title strong, .topbar-title span, .stepnav button, .topbar-tools button, .engine-state, .brand",
    );
    for (const element of texts) {
      if (element.offsetParent === null) continue;
      const style = getComputedStyle(element);
      const line = parseFloat(style.lineHeight) || parseFloat(style.fontSize) * 1.3;
      const range = document.createRange();
      range.selectNodeContents(element);
      const lines = new Set([...range.getClientRects()].map((rect) => Math.round(rect.top))).size;
      if (lines > 1 || element.scrollHeight > line * 1.9 + 24) problems.push(`${element.textContent} breaks over ${lines} lines`);
    }
    if (document.documentElement.scrollWidth > window.innerWidth + 1) problems.push(`page is ${document.documentElement.scrollWidth} px wide`);
    const title = document.querySelector<HTMLElement>("[data-testid=workshop-title]")!;
    if (title.getBoundingClientRect().width < parseFloat(getComputedStyle(title).fontSize) * 6) problems.push("title squeezed");
    return problems;
  });
}

describe("screens", () => {
  test.each(SCREENS)("%s (%i×%i): the header keeps its words whole and a step shows both halves", async (name, width, height) => {
    await page.setViewportSize({ width, height });
    await page.getByRole("button", { name: "总览", exact: true }).click();
    await page.getByTestId("tile-0").waitFor();
    expect(await headerProblems()).toEqual([]);
    const header = await page.locator(".topbar").boundingBox();
    expect(header!.height).toBeLessThan(height * 0.25);
    await shot(page, `50-${name}-overview`);

    await press(page, page.getByTestId("tile-0"));
    expect(await headerProblems()).toEqual([]);
    const conversation = (await page.locator(".conversation").boundingBox())!;
    const work = (await page.locator(".workarea").boundingBox())!;
    if (width >= 1024) {
      // Side by side: the controls start where the conversation starts, on the first screen.
      expect(work.x).toBeGreaterThan(conversation.x + conversation.width - 1);
      expect(work.y).toBeLessThan(height * 0.5);
      expect(conversation.y).toBeLessThan(height * 0.5);
    } else {
      // The work area is the pane to the right, one press away.
      expect(work.x).toBeGreaterThan(conversation.x + conversation.width - 1);
      await page.getByRole("button", { name: "右侧：引导操作 →" }).click();
      await expect.poll(async () => (await page.locator(".workarea").boundingBox())!.x, { timeout: 10_000 }).toBeLessThan(width / 2);
      expect(await headerProblems()).toEqual([]);
      await shot(page, `51-${name}-step01-work`);
      await page.getByRole("button", { name: "← 对话" }).click();
      await expect.poll(async () => (await page.locator(".conversation").boundingBox())!.x, { timeout: 10_000 }).toBeGreaterThan(-1);
    }
    await shot(page, `51-${name}-step01`);
  });

  test("phone (390×844): the model, its state and the tool buttons never cover each other", async () => {
    await page.setViewportSize({ width: 390, height: 844 });
    const covered = () =>
      page.evaluate(() => {
        const items = [...document.querySelectorAll<HTMLElement>(".topbar-tools button, .topbar-tools .engine-state")]
          .filter((element) => element.offsetParent !== null)
          .map((element) => ({ text: element.textContent ?? "", box: element.getBoundingClientRect() }));
        const found: string[] = [];
        for (const [at, one] of items.entries()) {
          if (one.box.left < 0 || one.box.right > window.innerWidth + 1) found.push(`${one.text} leaves the screen`);
          for (const other of items.slice(at + 1)) {
            const apart = one.box.right <= other.box.left + 1 || other.box.right <= one.box.left + 1 || one.box.bottom <= other.box.top + 1 || other.box.bottom <= one.box.top + 1;
            if (!apart) found.push(`${one.text} covers ${other.text}`);
          }
        }
        return found;
      });
    // The longest state: a model is named but does not answer.
    await expect.poll(() => page.getByTestId("engine-state").textContent(), { timeout: 15_000 }).toBe("未连接 · 本地模板");
    expect(await covered()).toEqual([]);
    expect((await page.locator(".topbar").boundingBox())!.height).toBeLessThan(844 * 0.25);
    await shot(page, "52-phone-header-model");
  });
});

describe("accessibility", () => {
  test("the workshop dialog takes focus and closes with Esc; every box has a name; choices announce their state", async () => {
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.getByRole("button", { name: "工作坊", exact: true }).click();
    const dialog = page.getByRole("dialog", { name: "工作坊" });
    await dialog.waitFor();
    expect(await dialog.evaluate((node) => node.contains(document.activeElement))).toBe(true);
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });

    await page.getByRole("button", { name: "总览", exact: true }).click();
    await press(page, page.getByTestId("tile-0"));
    await page.getByRole("tab", { name: /^限时讨论/ }).click();
    const unnamed = await page.evaluate(() =>
      [...document.querySelectorAll<HTMLInputElement | HTMLTextAreaElement>("input, textarea")]
        .filter((box) => box.type !== "file" && box.offsetParent !== null)
        .filter((box) => !box.getAttribute("aria-label") && !box.labels?.length && !box.getAttribute("aria-labelledby"))
        .map((box) => box.outerHTML),
    );
    expect(unnamed).toEqual([]);
    const five = page.getByRole("button", { name: "5", exact: true });
    expect(await five.getAttribute("aria-pressed")).toBe("true");
    await page.getByRole("button", { name: "8", exact: true }).click();
    expect(await five.getAttribute("aria-pressed")).toBe("false");
    expect(await page.getByText("Ctrl+Enter 发送").count()).toBe(1);
  });

  test("status texts keep a contrast of at least 4.5:1 against what is behind them", async () => {
    await page.setViewportSize({ width: 1280, height: 800 });
    const lowContrast = () =>
      page.evaluate(() => {
        const channels = (color: string) => (color.match(/[\d.]+/g) ?? []).map(Number);
        const luminance = ([r, g, b]: number[]) =>
          [r, g, b]
            .map((value) => value / 255)
            .map((value) => (value <= 0.03928 ? value / 12.92 : ((value + 0.055) / 1.055) ** 2.4))
            .reduce((sum, value, at) => sum + value * [0.2126, 0.7152, 0.0722][at], 0);
        const behind = (element: Element | null): number[] => {
          for (let node = element; node; node = node.parentElement) {
            const color = channels(getComputedStyle(node).backgroundColor);
            if (color.length === 3 || (color.length === 4 && color[3] === 1)) return color.slice(0, 3);
          }
          return [255, 255, 255];
        };
        const found: string[] = [];
        const texts = document.querySelectorAll<HTMLElement>(".badge, .pill, .hint, .tile-meta, .tile-title, .engine-state, .save-state, .phases li, .ai-mark, .tab, .card-pending, .subtitle, .intro, .empty");
        for (const element of texts) {
          if (element.offsetParent === null || (element as HTMLButtonElement).disabled || !element.textContent?.trim()) continue;
          const ink = luminance(channels(getComputedStyle(element).color));
          const ground = luminance(behind(element));
          const ratio = (Math.max(ink, ground) + 0.05) / (Math.min(ink, ground) + 0.05);
          if (ratio < 4.5) found.push(`${element.className} «${element.textContent.trim().slice(0, 12)}» ${ratio.toFixed(2)}`);
        }
        return found;
      });
    await page.getByRole("button", { name: "总览", exact: true }).click();
    await page.getByTestId("tile-1").waitFor();
    expect(await lowContrast()).toEqual([]);
    await press(page, page.getByTestId("tile-0"));
    expect(await lowContrast()).toEqual([]);
  });
});

describe("a step at work", () => {
  // What is on the screen without scrolling the page itself.
  const inView = (selector: string) =>
    page.evaluate((which) => {
      const box = document.querySelector(which)!.getBoundingClientRect();
      return box.top >= 0 && box.bottom <= window.innerHeight + 1;
    }, selector);

  test("1024×700 and 1280×800: after a few turns the latest reply and the message box are both in view, the conversation scrolling in its column", async () => {
    await page.setViewportSize({ width: 1024, height: 700 });
    await runWithoutModel(page);
    await page.getByRole("button", { name: "总览", exact: true }).click();
    await press(page, page.getByTestId("tile-0"));
    for (const line of ["目标用户：高一新生", "具体场景：午饭时间的食堂", "我们觉得排队的时候最着急", "遇到的问题：排队要20分钟"]) await send(page, line);
    // Within the notes' own view too: the notes scroll to the latest reply, also after a reload.
    const latestInNotes = () =>
      page.evaluate(() => {
        const notes = document.querySelector("[data-testid=notes]")!.getBoundingClientRect();
        const reply = document.querySelector(".bubble.facilitator.latest")!.getBoundingClientRect();
        return reply.top >= notes.top - 1 && reply.bottom <= notes.bottom + 1;
      });
    for (const [width, height, reload] of [[1024, 700, false], [1280, 800, false], [1024, 700, true]] as const) {
      await page.setViewportSize({ width, height });
      if (reload) {
        await page.reload();
        await page.getByTestId("step-0").waitFor();
        await settled(page);
      }
      await shot(page, `53-${width}-conversation${reload ? "-reloaded" : ""}`);
      expect(await page.evaluate(() => window.scrollY)).toBe(0);
      expect(await inView(".bubble.facilitator.latest")).toBe(true);
      await expect.poll(latestInNotes).toBe(true);
      expect(await inView(".composer textarea")).toBe(true);
      expect(await inView(".composer-buttons")).toBe(true);
    }
  });

  test("phone (390×844): the candidate topics use the width of their pane", async () => {
    await page.setViewportSize({ width: 390, height: 844 });
    await page.getByRole("button", { name: "右侧：引导操作 →" }).click();
    const pane = (await page.locator(".workarea").boundingBox())!;
    const text = (await page.locator(".candidate-text").first().boundingBox())!;
    expect(text.width).toBeGreaterThan(pane.width * 0.6);
    await shot(page, "54-phone-candidates");
    await page.getByRole("button", { name: "← 对话" }).click();
  });

  test("the facilitator's wait does not push the page down", async () => {
    await page.setViewportSize({ width: 1024, height: 700 });
    const letGo = await holdRequests(page, "**/steps/0/message");
    const before = (await page.locator(".step-head").boundingBox())!;
    await page.getByLabel("消息", { exact: true }).fill("我们还想到：窗口太少");
    await page.getByRole("button", { name: "发送", exact: true }).click();
    await page.getByTestId("busy").waitFor();
    const during = (await page.locator(".step-head").boundingBox())!;
    await shot(page, "55-1024-waiting");
    letGo();
    await settled(page);
    await page.unroute("**/steps/0/message");
    expect(during.y).toBe(before.y);
  });
});
