// Nothing a team types is lost: text left in a box is stored before the action that reads it,
// a reload or Back returns to the same place, a server that goes away and comes back is
// noticed by itself, and a card edit keeps the card's structure.
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect, test } from "vitest";
import { type RunningServer, eachTestOnItsOwnServer } from "./harness";
import { activeId, enterStep, openTab, press, runWithoutModel, send, settled, shot } from "./steps";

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

// A workshop whose first steps are already confirmed, written the way the server stores it, so
// a test can start where its fault shows.
function confirmSteps(count: number) {
  const file = join(server.dataDir, `${id}.json`);
  const doc = JSON.parse(readFileSync(file, "utf8"));
  for (let index = 0; index < count; index += 1) doc.steps[index].confirmed = true;
  doc.steps[0].chosen = "如何让高一新生更快找到人少的窗口？";
  writeFileSync(file, JSON.stringify(doc));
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
