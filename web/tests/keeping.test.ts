// Nothing a team types is lost: text left in a box is stored before the action that reads it,
// a reload or Back returns to the same place, a server that goes away and comes back is
// noticed by itself, and a card edit keeps the card's structure.
import type { Page } from "playwright-core";
import { describe, expect, test } from "vitest";
import { type RunningServer, eachTestOnItsOwnServer, freePort } from "./harness";
import { activeId, addToCardLead, confirmFirstSteps, enterStep, openTab, press, runWithoutModel, send, settled, shot } from "./steps";

let server: RunningServer;
let page: Page;
let id: string;

const stored = () => server.workshopFile(id);
const errorText = () => page.getByTestId("error").locator(".status-text").textContent();

eachTestOnItsOwnServer(async (started, opened) => {
  server = started;
  page = opened;
  id = await activeId(page);
  await runWithoutModel(page);
});

const confirmSteps = (count: number) => confirmFirstSteps(server, id, count);
const editStored = (change: (doc: Record<string, any>) => void) => server.changeWorkshopFile(id, change);

// Answers the next dialog with `accept` and hands back its words.
function nextDialog(accept: boolean): Promise<string> {
  page.removeAllListeners("dialog");
  return new Promise((done, fail) => {
    const none = setTimeout(() => fail(new Error("the page asked nothing")), 10_000);
    page.once("dialog", (dialog) => {
      clearTimeout(none);
      done(dialog.message());
      void (accept ? dialog.accept() : dialog.dismiss());
      page.on("dialog", (later) => void later.accept());
    });
  });
}

async function chooseFirstTopic() {
  await press(page, page.getByTestId("tile-0"));
  await send(page, "目标用户：高一新生\n具体场景：第一次去食堂排队\n遇到的问题：不知道哪个窗口人少");
  await page.getByTestId("candidate").first().getByRole("button", { name: "选定此命题" }).click();
  await expect.poll(() => stored().artifacts.saved[0] ?? "", { timeout: 10_000 }).toContain("高一新生");
  await settled(page);
}

describe("typed text reaches what reads it", () => {
  test("a question typed into the draft guide is in the confirmed guide and its card, and the guide stays on screen", async () => {
    await chooseFirstTopic();
    await press(page, page.getByRole("button", { name: "进入下一步" }));
    await send(page, "访谈对象：食堂阿姨\n想了解什么：高峰时段怎么分流");
    const main = page.getByLabel("主要问题");
    await main.fill(`${await main.inputValue()}\n你觉得新生最常在哪个窗口排错队？`);
    // Straight to the confirmation, without the column's own save button and without the box
    // losing focus first (as a keyboard shortcut or an assistive tool would press it).
    await Promise.all([
      page.waitForResponse((reply) => reply.url().endsWith("/action")),
      page.getByRole("button", { name: "确认访谈提纲" }).evaluate((button) => (button as HTMLButtonElement).click()),
    ]);
    await settled(page);
    expect(stored().steps[1].ready).toBe(true);
    expect(JSON.stringify(stored().steps[1])).toContain("你觉得新生最常在哪个窗口排错队？");
    expect(await page.getByTestId("guide").getByLabel("主要问题").inputValue()).toContain("你觉得新生最常在哪个窗口排错队？");
    await shot(page, "61-step02-guide-confirmed");
    await openTab(page, "卡片");
    expect(await page.getByTestId("card-2-1").textContent()).toContain("你觉得新生最常在哪个窗口排错队？");
  });

  test("report facts typed without pressing 保存 are in the generated report", async () => {
    confirmSteps(6);
    await page.goto(`${server.url}/#/w/${id}/report`);
    await page.getByTestId("report").waitFor();
    await settled(page);
    const facts: [string, string][] = [
      ["团队分工", "小林访谈，小王做原型"],
      ["实施进展", "已在食堂试点一周"],
      ["成效证据", "排队时间少了三分钟"],
    ];
    for (const [label, text] of facts) await page.getByLabel(label).fill(text);
    await press(page, page.getByRole("button", { name: "用本地模板生成" }));
    await expect.poll(() => stored().report?.markdown ?? "", { timeout: 10_000 }).toContain("排队时间少了三分钟");
    const markdown = stored().report.markdown as string;
    for (const [, text] of facts) expect(markdown).toContain(text);
    expect(stored().report.facts).toMatchObject({ "2.1": facts[0][1], "4.6": facts[1][1], "5.2": facts[2][1] });
  });

  test("a field left without saving is stored when the team moves to another step, and kept across a reload", async () => {
    await chooseFirstTopic();
    await press(page, page.getByRole("button", { name: "进入下一步" }));
    await page.getByLabel("访谈对象").fill("食堂阿姨");
    await page.reload();
    await page.getByTestId("step-1").waitFor();
    await settled(page);
    expect(await page.getByLabel("访谈对象").inputValue()).toBe("食堂阿姨");
    expect(await page.getByTestId("save-state").first().textContent()).toContain("未保存");
    await enterStep(page, 0);
    await expect.poll(() => stored().steps[1].fields?.["访谈对象"], { timeout: 10_000 }).toBe("食堂阿姨");
  });
});

describe("typed text stays with its workshop", () => {
  test("a field still being typed when another workshop opens is stored in its own workshop", async () => {
    const other = await page.evaluate(async () => {
      const reply = await fetch("/api/workshops", { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ title: "另一个工作坊" }) });
      return ((await reply.json()) as { workshop: { id: string } }).workshop.id;
    });
    await press(page, page.getByTestId("tile-0"));
    await page.getByLabel("目标用户").fill("只属于第一个工作坊");
    // The address changes without the box losing focus first.
    await page.evaluate((target) => {
      window.location.hash = `#/w/${target}`;
    }, other);
    await page.getByTestId("workshop-title").filter({ hasText: "另一个工作坊" }).waitFor();
    await expect.poll(() => stored().steps[0].fields?.["目标用户"], { timeout: 10_000 }).toBe("只属于第一个工作坊");
    expect(server.workshopFile(other).steps[0].fields?.["目标用户"] ?? "").toBe("");
    expect(await page.getByTestId("workshop-title").textContent()).toBe("另一个工作坊");
  });
});

describe("addresses", () => {
  test("a reload on step 03 returns to step 03; Back and Forward move between places", async () => {
    confirmSteps(2);
    await page.reload();
    await page.getByTestId("tile-2").waitFor();
    await press(page, page.getByTestId("tile-2"));
    await page.getByTestId("step-2").waitFor();
    expect(new URL(page.url()).hash).toBe(`#/w/${id}/step/3`);

    await page.reload();
    await page.getByTestId("step-2").waitFor();
    await settled(page);

    await enterStep(page, 1);
    await page.getByTestId("step-1").waitFor();
    await page.goBack();
    await page.getByTestId("step-2").waitFor();
    await page.goForward();
    await page.getByTestId("step-1").waitFor();
    await page.getByRole("button", { name: "工作坊", exact: true }).click();
    await page.getByRole("dialog", { name: "工作坊" }).waitFor();
    expect(new URL(page.url()).hash).toBe(`#/w/${id}/step/2/workshops`);
    await page.keyboard.press("Escape");
    await page.getByRole("dialog").waitFor({ state: "detached" });
    await page.goBack();
    await page.getByRole("dialog", { name: "工作坊" }).waitFor();
  });

  test("an address naming a locked step falls back to the overview with the server's refusal", async () => {
    await page.goto(`${server.url}/#/w/${id}/step/4`);
    await page.getByTestId("error").waitFor();
    expect(await errorText()).toBe("前序步骤尚未确认，当前步骤已锁定。");
    await page.getByTestId("tile-0").waitFor();
    expect(new URL(page.url()).hash).toBe(`#/w/${id}`);
  });
});

describe("the server gone and back", () => {
  test("the page notices by itself, keeps what is typed, and stores it when the server answers again", async () => {
    await press(page, page.getByTestId("tile-0"));
    await server.stop();
    const offline = page.getByTestId("offline");
    await offline.waitFor({ timeout: 15_000 });
    expect(await offline.textContent()).toContain("本地服务暂时连接不上");
    expect(await page.locator("body").textContent()).not.toMatch(/Failed to fetch|NetworkError/);

    await page.getByLabel("目标用户").fill("高一新生");
    await page.getByLabel("具体场景").click();
    await page.getByTestId("save-refused").waitFor();
    expect(await page.getByTestId("save-refused").textContent()).toContain("无法连接本地服务");
    expect(await page.getByTestId("save-refused").textContent()).not.toMatch(/fetch/i);
    await shot(page, "60-server-gone-notice");

    await server.restart();
    await offline.waitFor({ state: "detached", timeout: 15_000 });
    await expect.poll(() => stored().steps[0].fields?.["目标用户"], { timeout: 15_000 }).toBe("高一新生");
    expect(await page.getByLabel("目标用户").inputValue()).toBe("高一新生");
  });
});

describe("the local templates", () => {
  test("the header shows the engine's real state and the composer how the local reader reads", async () => {
    expect(await page.getByTestId("engine-state").textContent()).toBe("本地模板");
    await page.getByRole("button", { name: "工作坊", exact: true }).click();
    await page.getByLabel("不使用模型（只用本地模板）").uncheck();
    await press(page, page.getByRole("button", { name: "保存模型设置" }));
    await page.keyboard.press("Escape");
    // No model answers on this machine: the name is shown, and that it does not answer.
    await expect.poll(() => page.getByTestId("engine-state").textContent(), { timeout: 15_000 }).toBe("未连接 · 本地模板");

    await press(page, page.getByTestId("tile-0"));
    const reader = page.getByTestId("local-reader");
    expect(await reader.textContent()).toContain("字段名：内容");
    await reader.getByRole("button", { name: "具体场景" }).click();
    expect(await page.getByLabel("消息", { exact: true }).inputValue()).toBe("具体场景：");
  });

  test("after a turn the page shows which field took which text, and a cut value is corrected in place", async () => {
    await press(page, page.getByTestId("tile-0"));
    await send(page, "目标用户：高一新生，住校生");
    const turn = page.getByTestId("turn-fields");
    const taken = await turn.getByLabel("目标用户").inputValue();
    expect(taken).toBe(stored().steps[0].fields["目标用户"]);
    await turn.getByLabel("目标用户").fill("高一新生、住校生");
    await page.getByLabel("消息", { exact: true }).click();
    await expect.poll(() => stored().steps[0].fields["目标用户"], { timeout: 10_000 }).toBe("高一新生、住校生");
  });
});

describe("cards and photos", () => {
  test("a card edit keeps labels as labels, pastes plain text, and prints on one page", async () => {
    await chooseFirstTopic();
    await openTab(page, "卡片");
    const card = page.getByTestId("card-1-1");
    const labels = await card.locator(".card-label").allTextContents();
    await card.getByRole("button", { name: "编辑卡片" }).click();
    expect(await card.locator(".card-label[contenteditable], h3[contenteditable], .card-code[contenteditable]").count()).toBe(0);
    const value = card.locator(".card-value").nth(1);
    await value.click();
    await page.keyboard.press("End");
    await value.evaluate((element) => {
      const data = new DataTransfer();
      data.setData("text/html", "<b>粗体</b><script>x</script>");
      data.setData("text/plain", "（住校）");
      element.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
    });
    await press(page, card.getByRole("button", { name: "保存修改" }));
    const html = stored().artifacts.saved[0] as string;
    expect(html).toContain("（住校）");
    expect(html).not.toContain("<b>");
    expect(html).not.toContain("contenteditable");
    expect(await card.locator(".card-label").allTextContents()).toEqual(labels);
    expect(html.match(/class="card-label"/g)?.length).toBe(labels.length);

    await page.evaluate(() => {
      window.print = () => undefined;
    });
    await card.getByRole("button", { name: "打印此卡" }).click();
    const pdf = (await page.pdf({ format: "A4" })).toString("latin1");
    expect(pdf.match(/\/Type\s*\/Page[^s]/g)?.length).toBe(1);
  });

  test("a file that is not a picture is refused before upload", async () => {
    await press(page, page.getByTestId("tile-0"));
    await openTab(page, "白板照片");
    let uploads = 0;
    page.on("request", (request) => {
      if (request.url().endsWith("/action")) uploads += 1;
    });
    await page.getByTestId("photo-file").setInputFiles({ name: "便利贴.png", mimeType: "image/png", buffer: Buffer.from("这不是图片") });
    await page.getByTestId("error").waitFor();
    expect(await errorText()).toBe("所选文件不是可识别的图片，未上传。请选择 JPG、PNG 或 WebP 格式的照片。");
    expect(uploads).toBe(0);
  });
});

describe("what the team handed in stays in view", () => {
  test("step 02: the submitted interview record stays in its box, and a line added later replaces it when submitted again", async () => {
    confirmSteps(1);
    editStored((doc) => {
      doc.steps[1].ready = true;
      doc.steps[1].guideDraft = { 主要问题: "你平时几点去食堂？", 扩展问题: "排队时你会做什么？" };
    });
    await page.goto(`${server.url}/#/w/${id}/step/2`);
    await page.getByTestId("step-1").waitFor();
    await settled(page);
    const record = page.getByLabel("访谈记录", { exact: true });
    await record.fill("  阿姨说：中午十二点人最多。\n学生说：我每次都要排二十分钟。  ");
    await press(page, page.getByRole("button", { name: "提交访谈记录" }));
    expect(stored().steps[1].interviewTranscript).toBe("阿姨说：中午十二点人最多。\n学生说：我每次都要排二十分钟。");
    expect(await record.inputValue()).toBe("阿姨说：中午十二点人最多。\n学生说：我每次都要排二十分钟。");
    await page.reload();
    await page.getByTestId("step-1").waitFor();
    expect(await record.inputValue()).toBe("阿姨说：中午十二点人最多。\n学生说：我每次都要排二十分钟。");

    await record.fill(`${await record.inputValue()}\n阿姨还说：一点以后就不用排队了。`);
    await press(page, page.getByRole("button", { name: "提交访谈记录" }));
    expect(stored().steps[1].interviewTranscript).toBe("阿姨说：中午十二点人最多。\n学生说：我每次都要排二十分钟。\n阿姨还说：一点以后就不用排队了。");
    expect(await record.inputValue()).toContain("一点以后就不用排队了");
  });
});

describe("a change that closes later steps says so first", () => {
  test("saving an edited card of a confirmed step asks first; a step only prefilled is not shown as needing review", async () => {
    confirmSteps(2);
    // Step 03 was never worked in: it only holds the fields copied from step 01.
    editStored((doc) => {
      doc.steps[0].fields = { 目标用户: "高一新生", 具体场景: "第一次去食堂排队", 遇到的问题: "不知道哪个窗口人少" };
      doc.steps[1].notes = [{ value: "访谈对象：食堂阿姨", reply: "好的。", aiPowered: false, timestamp: "2026-01-01T08:00:00+00:00" }];
      doc.steps[2].fields = { 目标用户: "高一新生", 具体场景: "第一次去食堂排队" };
    });
    await page.goto(`${server.url}/#/w/${id}/step/1`);
    await page.getByTestId("step-0").waitFor();
    await settled(page);
    await openTab(page, "卡片");
    const card = page.getByTestId("card-1-1");
    await addToCardLead(page, card, "（小组修订）");

    // Declined: nothing is sent and the edit stays open.
    let asked = nextDialog(false);
    await card.getByRole("button", { name: "保存修改" }).click();
    const words = await asked;
    expect(words).toContain("第 01 步");
    expect(words).toMatch(/后面.*步骤.*关闭/);
    expect(stored().artifacts.saved[0] ?? "").not.toContain("（小组修订）");
    expect(stored().steps[0].confirmed).toBe(true);
    expect(await card.locator(".card-lead").textContent()).toContain("（小组修订）");

    asked = nextDialog(true);
    await press(page, card.getByRole("button", { name: "保存修改" }));
    await asked;
    expect(stored().artifacts.saved[0]).toContain("（小组修订）");
    expect(stored().steps[2].needsReview).toBe(true);

    await page.getByRole("button", { name: "总览", exact: true }).click();
    expect(await page.getByTestId("tile-1").textContent()).toContain("需复核");
    const untouched = page.getByTestId("tile-2");
    expect(await untouched.textContent()).not.toContain("需复核");
    expect(await untouched.textContent()).not.toContain("请核对");
    expect(await untouched.textContent()).toContain("未解锁");
    await shot(page, "71-overview-after-card-edit");
  });
});

describe("the discussion timer", () => {
  test("the running timer and the chosen minutes survive a change of tab and a reload, and the summary states those minutes", async () => {
    await press(page, page.getByTestId("tile-0"));
    await openTab(page, "限时讨论");
    await page.getByRole("button", { name: "3", exact: true }).click();
    await page.getByLabel("讨论记录").fill("窗口太少，排队太久");
    await page.getByRole("button", { name: "开始计时" }).click();
    const countdown = page.getByTestId("countdown");
    await expect.poll(() => countdown.textContent()).toMatch(/^02:5\d$/);

    // Still counting down from three minutes, neither restarted nor back at five.
    await openTab(page, "字段");
    await openTab(page, "限时讨论");
    expect(await countdown.textContent()).toMatch(/^02:\d\d$/);
    expect(await page.getByRole("button", { name: "3", exact: true }).getAttribute("aria-pressed")).toBe("true");
    await page.reload();
    await page.getByTestId("step-0").waitFor();
    await openTab(page, "限时讨论");
    expect(await countdown.textContent()).toMatch(/^0[12]:\d\d$/);
    expect(await page.getByRole("button", { name: "3", exact: true }).getAttribute("aria-pressed")).toBe("true");
    await press(page, page.getByRole("button", { name: "提前结束并总结" }));
    expect(stored().steps[0].activityLogs[0].durationSeconds).toBe(180);
    expect(await page.locator(".activity-log").textContent()).toContain("3 分钟");

    // Once summarised, the timer is over, also after a reload; the minutes stay as chosen.
    await page.reload();
    await page.getByTestId("step-0").waitFor();
    await openTab(page, "限时讨论");
    expect(await countdown.textContent()).toBe("03:00");
    expect(await page.getByRole("button", { name: "开始计时" }).count()).toBe(1);
  });
});

describe("step 05's picture", () => {
  const PNG = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEElEQVR4nGOQzSoGIgYIBQAaDgPpZCh4aQAAAABJRU5ErkJggg==";

  test("generating asks first when it would change the chosen form or replace the uploaded drawing; declined, nothing is sent", async () => {
    confirmSteps(4);
    editStored((doc) => {
      doc.steps[4].prototypeImage = 2;
      doc.steps[4].customPrototypeImage = PNG;
      doc.steps[4].boardPhotos = [{ id: "p1", dataUrl: PNG, name: "第05步-原型草图.jpg", caption: "原型展示图", uploadedAt: "2026-01-01T08:00:00+00:00" }];
    });
    const generated: string[] = [];
    page.on("request", (request) => {
      if (request.url().endsWith("/generate-image")) generated.push(request.postData() ?? "");
    });
    await page.goto(`${server.url}/#/w/${id}/step/5`);
    await page.getByTestId("step-4").waitFor();
    await settled(page);
    const panel = page.getByTestId("prototype-image");
    await panel.getByLabel("画面风格").selectOption("0");

    let asked = nextDialog(false);
    await panel.getByRole("button", { name: "生成原型主图" }).click();
    const words = await asked;
    expect(words).toContain("九宫格故事板原型");
    expect(words).toContain("界面草图原型");
    expect(words).toContain("上传");
    await settled(page);
    expect(generated).toEqual([]);
    expect(stored().steps[4]).toMatchObject({ prototypeImage: 2, customPrototypeImage: PNG });

    // The stored form kept: only the uploaded drawing is at stake, and the question says so.
    await panel.getByLabel("画面风格").selectOption("2");
    asked = nextDialog(true);
    const sent = page.waitForRequest((request) => request.url().endsWith("/generate-image"));
    await panel.getByRole("button", { name: "生成原型主图" }).click();
    const second = await asked;
    expect(second).toContain("上传");
    expect(second).not.toContain("界面草图原型");
    expect(JSON.parse((await sent).postData() ?? "{}").prototypeType).toBe(2);
    await settled(page);
  });
});

describe("the report", () => {
  test("a report the local template wrote when the model was asked says so at once; a confirmed report is not offered for confirming again", async () => {
    confirmSteps(6);
    const dead = await freePort();
    editStored((doc) => {
      doc.engine = { model: "qwen3.5:4b", port: dead };
    });
    await page.goto(`${server.url}/#/w/${id}/report`);
    await page.getByTestId("report").waitFor();
    await settled(page);
    await press(page, page.getByRole("button", { name: "用本地模型撰写" }));
    expect(stored().report.markdown).toBeTruthy();
    const told = page.getByTestId("report-template-used");
    expect(await told.textContent()).toContain("本地模板");
    expect(await told.textContent()).toContain("qwen3.5:4b");
    await shot(page, "75-report-template-used");

    const confirmReport = page.getByRole("button", { name: "确认报告" });
    await press(page, confirmReport);
    expect(stored().report.confirmed).toBe(true);
    expect(await confirmReport.count()).toBe(0);
    await page.reload();
    await page.getByTestId("report").waitFor();
    await settled(page);
    expect(await confirmReport.count()).toBe(0);
    expect(await page.getByTestId("report").textContent()).toContain("报告已确认");

    // An edit makes it a draft again, to be confirmed anew.
    const editor = page.getByLabel("报告 Markdown");
    await editor.fill(`${await editor.inputValue()}\n补充一句。`);
    expect(await confirmReport.count()).toBe(1);
  });
});
