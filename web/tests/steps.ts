// What a team does at the table, written once for the browser tests: type into the composer,
// press a button, and wait until the page has the server's answer.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Locator, Page } from "playwright-core";
import { type RunningServer, SCREENSHOT_DIR } from "./harness";

export async function settled(page: Page): Promise<void> {
  await page.getByTestId("busy").waitFor({ state: "detached", timeout: 60_000 });
}

// Requests the page makes by itself (the health and engine checks, a reply read aloud) answer
// at any moment; they are never the answer a click waits for.
const BACKGROUND = ["/api/health", "/api/voice/tts", "/api/engine/status", "/api/image/status", "/api/voice/status", "/api/models/catalog"];

function causedByClick(url: string): boolean {
  const path = new URL(url).pathname;
  return path.startsWith("/api/") && !BACKGROUND.includes(path);
}

// Clicks and waits for the API reply the click causes, then for the page to take it in.
export async function press(page: Page, target: Locator): Promise<void> {
  await Promise.all([page.waitForResponse((reply) => causedByClick(reply.url()), { timeout: 60_000 }), target.click()]);
  await settled(page);
}

export async function send(page: Page, text: string): Promise<void> {
  await page.getByLabel("消息", { exact: true }).fill(text);
  await press(page, page.getByRole("button", { name: "发送", exact: true }));
}

export async function openTab(page: Page, name: string): Promise<void> {
  await page.getByRole("tab", { name: new RegExp(`^${name}`) }).click();
}

export async function enterStep(page: Page, index: number): Promise<void> {
  const label = index === 6 ? "报告" : `0${index + 1}`;
  await press(page, page.locator("nav.stepnav").getByRole("button", { name: label, exact: true }));
}

export async function shot(page: Page, name: string): Promise<void> {
  mkdirSync(SCREENSHOT_DIR, { recursive: true });
  await page.screenshot({ path: join(SCREENSHOT_DIR, `${name}.png`) });
}

export function activeId(page: Page): Promise<string> {
  return page.evaluate(async () => {
    const reply = await fetch("/api/workshops");
    const body = (await reply.json()) as { active: { id: string } };
    return body.active.id;
  });
}

export async function runWithoutModel(page: Page): Promise<void> {
  await page.getByRole("button", { name: "工作坊", exact: true }).click();
  await page.getByLabel("不使用模型（只用本地模板）").check();
  await press(page, page.getByRole("button", { name: "保存模型设置" }));
  await page.getByRole("button", { name: "关闭" }).click();
}

// Names the workshop's language model and the port it answers on, in the workshop panel.
export async function chooseModel(page: Page, model: string, port: number): Promise<void> {
  await page.getByRole("button", { name: "工作坊", exact: true }).click();
  await page.getByLabel("模型名称").fill(model);
  await page.getByLabel("端口", { exact: true }).fill(String(port));
  await press(page, page.getByRole("button", { name: "保存模型设置" }));
  await page.getByRole("button", { name: "关闭" }).click();
}

// A workshop whose first steps are already confirmed, written the way the server stores it, so
// a test can start where its fault shows; `also` changes more of it in the same write.
export function confirmFirstSteps(server: RunningServer, id: string, count: number, also?: (doc: Record<string, any>) => void): void {
  server.changeWorkshopFile(id, (doc) => {
    for (let index = 0; index < count; index += 1) doc.steps[index].confirmed = true;
    doc.steps[0].chosen = "如何让高一新生更快找到人少的窗口？";
    also?.(doc);
  });
}

// Holds the page's requests to `url` until the returned function lets them go on; the test
// removes the route itself once their answers are in.
export async function holdRequests(page: Page, url: string): Promise<() => void> {
  let letGo = () => undefined as void;
  const held = new Promise<void>((done) => (letGo = done));
  await page.route(url, async (route) => {
    await held;
    await route.continue();
  });
  return letGo;
}

// Opens a card for editing and adds text at the end of its lead line.
export async function addToCardLead(page: Page, card: Locator, text: string): Promise<void> {
  await card.getByRole("button", { name: "编辑卡片" }).click();
  await card.locator(".card-lead").click();
  await page.keyboard.press("End");
  await page.keyboard.type(text);
}
