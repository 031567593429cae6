// Several teams share one machine: workshops are created, renamed, switched and deleted from
// the page, and the server's files follow.
import { existsSync } from "node:fs";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { type RunningServer, launchBrowser, openPage, startServer } from "./harness";
import { activeId, press, shot } from "./steps";

let server: RunningServer;
let browser: Browser;
let page: Page;

const title = () => page.getByTestId("workshop-title").textContent();
const panel = () => page.getByRole("dialog", { name: "工作坊" });
const rows = () => panel().locator(".workshop-list li");

beforeAll(async () => {
  server = await startServer();
  browser = await launchBrowser();
  page = await openPage(browser, server.url);
});

afterAll(async () => {
  await browser?.close();
  await server?.stop();
  server?.cleanup();
});

describe("managing workshops", () => {
  test("create, rename, switch and delete", async () => {
    const firstId = await activeId(page);
    expect(await title()).toBe("设计思维工作坊 · 第 1 轮");

    await page.getByRole("button", { name: "工作坊", exact: true }).click();
    const create = panel().locator("section").nth(1);
    await create.getByLabel("小组名称").fill(" 晨光 ");
    await create.getByLabel("小组成员").fill("小林、小王");
    await press(page, create.getByRole("button", { name: "新建工作坊" }));
    expect(await title()).toBe("晨光 · 设计思维工作坊");
    const secondId = await activeId(page);
    expect(secondId).not.toBe(firstId);
    expect(server.workshopFile(secondId)).toMatchObject({ teamName: "晨光", members: "小林、小王" });

    await page.getByRole("button", { name: "工作坊", exact: true }).click();
    const current = panel().locator("section").first();
    await current.getByLabel("工作坊名称").fill("晨光 · 食堂项目");
    await current.getByLabel("小组成员").fill("小林、小王、小陈");
    await press(page, current.getByRole("button", { name: "保存", exact: true }));
    expect(await title()).toBe("晨光 · 食堂项目");
    expect(server.workshopFile(secondId)).toMatchObject({ title: "晨光 · 食堂项目", members: "小林、小王、小陈" });
    expect(await rows().count()).toBe(2);
    await shot(page, "40-workshops");

    await press(page, rows().filter({ hasText: "设计思维工作坊 · 第 1 轮" }).getByRole("button", { name: "打开" }));
    expect(await title()).toBe("设计思维工作坊 · 第 1 轮");

    await page.getByRole("button", { name: "工作坊", exact: true }).click();
    await press(page, rows().filter({ hasText: "晨光 · 食堂项目" }).getByRole("button", { name: "删除" }));
    expect(await rows().count()).toBe(1);
    expect(existsSync(join(server.dataDir, `${secondId}.json`))).toBe(false);
    expect(await title()).toBe("设计思维工作坊 · 第 1 轮");

    await press(page, rows().first().getByRole("button", { name: "删除" }));
    expect(existsSync(join(server.dataDir, `${firstId}.json`))).toBe(false);
    const freshId = await activeId(page);
    expect(freshId).not.toBe(firstId);
    expect(await title()).toBe("设计思维工作坊 · 第 1 轮");
    expect(await rows().count()).toBe(1);
  });
});
