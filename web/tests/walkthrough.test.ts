// One team runs a whole workshop in the browser without a language model, from the first
// topic to a confirmed project report, and the server must have stored what the page showed.
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { type RunningServer, launchBrowser, openPage, startServer } from "./harness";
import { activeId, enterStep, openTab, press, runWithoutModel, send, settled, shot } from "./steps";

let server: RunningServer;
let browser: Browser;
let page: Page;
let id: string;

const stored = () => server.workshopFile(id);
const confirmButton = () => page.getByRole("button", { name: "确认本步成果" });

beforeAll(async () => {
  server = await startServer();
  browser = await launchBrowser();
  page = await openPage(browser, server.url);
  id = await activeId(page);
});

afterAll(async () => {
  await browser?.close();
  await server?.stop();
  server?.cleanup();
});

describe("a team walks the seven steps without a model", () => {
  test("the overview opens the first workshop with only step 01 open", async () => {
    await expect.poll(() => page.getByTestId("workshop-title").textContent()).toBe("设计思维工作坊 · 第 1 轮");
    await expect.poll(() => page.getByTestId("tile-0").textContent()).toContain("可进行");
    for (const index of [1, 2, 3, 4, 5]) expect(await page.getByTestId(`tile-${index}`).textContent()).toContain("未解锁");
    await runWithoutModel(page);
    expect(stored().engine.model).toBe("");
    await shot(page, "00-overview");
  });

  test("step 01: fields by message, three candidates, a timed discussion, the chosen topic", async () => {
    await press(page, page.getByTestId("tile-0"));
    await send(page, "目标用户：高一新生\n具体场景：第一次去食堂排队\n遇到的问题：不知道哪个窗口人少");
    await expect.poll(() => page.getByTestId("candidate").count()).toBe(3);
    expect(await page.getByTestId("reply").last().textContent()).toContain("本地模板");
    expect(await page.getByTestId("ai-mark").count()).toBe(0);
    await shot(page, "01-step01-candidates");

    await openTab(page, "限时讨论");
    await page.getByLabel("讨论记录").fill("大家觉得排队最浪费时间，最好能提前知道哪个窗口人少");
    await page.getByRole("button", { name: "开始计时" }).click();
    await expect.poll(() => page.getByTestId("countdown").textContent()).toMatch(/^0[45]:\d\d$/);
    await press(page, page.getByRole("button", { name: "提前结束并总结" }));
    await expect.poll(() => page.locator(".activity-log").textContent()).toContain("小组限时讨论 讨论自动总结");
    expect(stored().steps[0].activityLogs).toHaveLength(1);
    expect(stored().steps[0].activityLogs[0].transcript).toBe("大家觉得排队最浪费时间，最好能提前知道哪个窗口人少");

    await openTab(page, "引导操作");
    const first = stored().steps[0].candidates[0] as string;
    await page.getByTestId("candidate").first().getByRole("button", { name: "选定此命题" }).click();
    await expect.poll(() => stored().artifacts.saved[0] ?? "").toContain(first);
    await settled(page);
    expect(stored().steps[0].confirmed).toBe(true);
    expect(await page.getByTestId("chosen-topic").textContent()).toContain(first);
    expect(await page.getByTestId("step-state").textContent()).toBe("已确认");
    await openTab(page, "卡片");
    expect(await page.getByTestId("card-1-1").textContent()).toContain(first);
    await shot(page, "02-step01-card");
  });

  test("step 02: interview guide, transcript, quote and scene, confirmed with both cards", async () => {
    await enterStep(page, 1);
    await send(page, "访谈对象：食堂阿姨\n想了解什么：高峰时段怎么分流");
    await expect.poll(() => page.getByText("访谈提纲 V1").count()).toBe(1);
    await press(page, page.getByRole("button", { name: "确认访谈提纲" }));
    expect(stored().steps[1].ready).toBe(true);

    await page.getByLabel("访谈记录").fill("我每天中午都看到学生挤在第一个窗口。其实最里面的窗口经常没人排队。新生不知道可以看等候人数。");
    await press(page, page.getByRole("button", { name: "提交访谈记录" }));
    const quotes = stored().steps[1].interviewQuotes as string[];
    expect(quotes.length).toBeGreaterThan(0);
    await press(page, page.getByRole("button", { name: "选用" }).first());
    await page.getByLabel("当时情境").fill("中午十二点下课铃响后");
    await press(page, page.getByRole("button", { name: "更新人物发现卡" }));
    await shot(page, "03-step02-discovery");

    await press(page, confirmButton());
    const saved = stored().artifacts.saved as (string | null)[];
    expect(saved[1]).toContain("请回忆一次与");
    expect(saved[2]).toContain(quotes[0]);
    expect(saved[2]).toContain("中午十二点下课铃响后");
    expect(stored().steps[1].confirmed).toBe(true);
    await openTab(page, "卡片");
    await shot(page, "04-step02-cards");
  });

  test("step 03: persona card, HMW draft and rewrite, all six fields", async () => {
    await enterStep(page, 2);
    expect(stored().steps[2].fields["目标用户"]).toBe("高一新生");
    await page.getByRole("button", { name: "痛点与阻碍" }).click();
    await press(page, page.getByRole("button", { name: "生成用户画像卡" }));
    expect(stored().steps[2].personaChosen).toBe("痛点与阻碍");

    await page.getByLabel("HMW 原稿：").fill("我们如何让新生更快找到人少的窗口？");
    await press(page, page.getByRole("button", { name: "提交 HMW 原稿" }));
    await expect.poll(() => page.getByTestId("hmw-option").count()).toBe(4);
    const rewrite = stored().steps[2].hmwRewrites[0] as string;
    await page.getByTestId("hmw-option").nth(1).getByRole("button", { name: "选定" }).click();
    await press(page, page.getByRole("button", { name: "定稿本轮 HMW" }));
    expect(stored().steps[2].hmwChoice).toBe(rewrite);

    await send(page, "画像名称：着急的新生小林\n核心需求：快速吃上饭\n核心阻碍：看不到各窗口排队情况\n期望结果：五分钟内打到饭");
    await shot(page, "05-step03-define");
    await press(page, confirmButton());
    const saved = stored().artifacts.saved as string[];
    expect(saved[3]).toContain("着急的新生小林");
    expect(saved[4]).toContain(rewrite);
    await openTab(page, "卡片");
    await shot(page, "06-step03-cards");
  });

  test("step 04: sketches, SCAMPER, voting and the winner's usage and test question", async () => {
    await enterStep(page, 3);
    for (const sketch of ["窗口排队人数大屏", "扫码看各窗口等候时间"]) {
      await page.getByLabel("速写点子：").fill(sketch);
      await press(page, page.getByRole("button", { name: "记下" }));
    }
    expect(stored().steps[3].ideas.sketches).toEqual(["窗口排队人数大屏", "扫码看各窗口等候时间"]);
    await press(page, page.getByTestId("sketch").first().getByRole("button", { name: "作为改造起点" }));
    await press(page, page.getByRole("button", { name: "C · 组合" }));
    expect(await page.getByTestId("scamper-question").textContent()).toContain("可以把哪两种做法合在一起？");
    await page.getByLabel("改造点子：").fill("大屏加上今日菜单");
    await press(page, page.getByRole("button", { name: "记下" }));
    expect(stored().steps[3].ideas.variants[0]).toEqual({ detail: "大屏加上今日菜单", method: "C · 组合" });
    await shot(page, "07-step04-scamper");

    await press(page, page.getByRole("button", { name: "进入小组投票" }));
    for (let vote = 0; vote < 2; vote += 1) await press(page, page.getByRole("button", { name: "投一票 大屏加上今日菜单" }));
    expect(await page.getByTestId("vote-idea").filter({ hasText: "大屏加上今日菜单" }).textContent()).toContain("2 票");
    await shot(page, "08-step04-vote");
    await press(page, page.getByTestId("vote-idea").filter({ hasText: "大屏加上今日菜单" }).getByRole("button", { name: "选定为胜出点子" }));
    await page.getByLabel("使用过程：").fill("进门看大屏，选人少窗口，排队取餐");
    await press(page, page.getByRole("button", { name: "提交" }));
    await page.getByLabel("最想验证什么：").fill("新生是否愿意看大屏再选窗口");
    await press(page, page.getByRole("button", { name: "提交" }));
    await press(page, confirmButton());
    const step = stored().steps[3];
    expect(step.fields["一句话点子"]).toBe("大屏加上今日菜单");
    expect(step.ideas.votes["大屏加上今日菜单"]).toBe(2);
    expect(stored().artifacts.saved[5]).toContain("新生是否愿意看大屏再选窗口");
  });

  test("step 05: fields, the storyboard form edited and approved", async () => {
    await enterStep(page, 4);
    await send(page, "原型用途：让新生测试找窗口的过程\n展示图说明：食堂入口的大屏界面");
    await press(page, page.getByRole("button", { name: "九宫格故事板原型" }));
    await expect.poll(() => page.getByTestId("storyboard-panel").count()).toBe(9);
    await page.getByLabel("标题 1", { exact: true }).fill("01 · 下课铃响");
    await press(page, page.getByRole("button", { name: "保存故事板修改" }));
    await press(page, page.getByRole("button", { name: "确认故事板" }));
    expect(stored().steps[4].storyApproved).toBe(true);
    expect(stored().steps[4].storyboardPanels[0].title).toBe("01 · 下课铃响");
    await shot(page, "09-step05-storyboard");
    await press(page, confirmButton());
    expect(stored().artifacts.saved[6]).toContain("01 · 下课铃响");
  });

  test("step 06: prefilled test goal, test materials, feedback grid", async () => {
    await enterStep(page, 5);
    expect(stored().steps[5].fields["测试目标"]).toBe("新生是否愿意看大屏再选窗口");
    await press(page, page.getByRole("button", { name: "确认并导出测试材料" }));
    await send(page, "现场反馈：测试者觉得大屏一眼就能看懂\n本轮改进：加上预计等候分钟数");
    await expect.poll(() => page.getByTestId("feedback-grid").textContent()).toContain("现场记录：测试者觉得大屏一眼就能看懂");
    await shot(page, "10-step06-feedback");
    await press(page, confirmButton());
    const saved = stored().artifacts.saved as string[];
    expect(saved[8]).toContain("现场记录：测试者觉得大屏一眼就能看懂");
    expect(saved[9]).toContain("加上预计等候分钟数");
    expect(saved.every((card) => typeof card === "string")).toBe(true);
  });

  test("the report: a fact, the local report, an edit, confirmation and download", async () => {
    await press(page, page.getByRole("button", { name: "进入下一步" }));
    await page.getByLabel("团队分工").fill("小林负责访谈，小王负责原型");
    await press(page, page.getByRole("button", { name: "保存", exact: true }));
    expect(stored().report.facts["2.1"]).toBe("小林负责访谈，小王负责原型");

    await press(page, page.getByRole("button", { name: "用本地模板生成" }));
    expect(await page.getByTestId("report-preview").locator("h1").textContent()).toBe("学生设计思维项目报告");
    const editor = page.getByLabel("报告 Markdown");
    await editor.fill(`${await editor.inputValue()}\n\n老师点评：证据链完整。`);
    await press(page, page.getByRole("button", { name: "保存修改" }));
    await press(page, page.getByRole("button", { name: "确认报告" }));
    await shot(page, "11-report");
    const report = stored().report;
    expect(report.confirmed).toBe(true);
    expect(report.markdown).toContain("小林负责访谈，小王负责原型");
    expect(report.markdown.endsWith("老师点评：证据链完整。")).toBe(true);

    const [download] = await Promise.all([page.waitForEvent("download"), page.getByRole("link", { name: "下载 project-report.md" }).click()]);
    expect(download.suggestedFilename()).toBe("project-report.md");
    expect(readFileSync((await download.path())!, "utf8")).toBe(report.markdown);
    const outputs = join(server.outputDir, id, "project-report.md");
    expect(existsSync(outputs) && readFileSync(outputs, "utf8")).toBe(report.markdown);

    await page.getByRole("button", { name: "总览", exact: true }).click();
    for (const index of [0, 1, 2, 3, 4, 5]) expect(await page.getByTestId(`tile-${index}`).textContent()).toContain("已确认");
    expect(await page.getByTestId("tile-6").textContent()).toContain("报告已确认");
    await shot(page, "12-overview-done");
  });
});
