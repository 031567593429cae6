// What a team types and clicks lands where they meant it: a correction typed under a reply
// keeps its letters in order, and the click that leaves a box reaches what it was aimed at,
// however the box's own save line changes as it is left.
import type { Page } from "playwright-core";
import { describe, expect, test } from "vitest";
import { type RunningServer, eachTestOnItsOwnServer } from "./harness";
import { activeId, confirmFirstSteps, holdRequests, press, runWithoutModel, send, settled, shot } from "./steps";

let server: RunningServer;
let page: Page;
let id: string;

const stored = () => server.workshopFile(id);

eachTestOnItsOwnServer(async (started, opened) => {
  server = started;
  page = opened;
  id = await activeId(page);
  await runWithoutModel(page);
});

describe("the boxes under a reply", () => {
  test("text typed at the end of a taken value stays in order, the box keeps its width, and the step stores it", async () => {
    await press(page, page.getByTestId("tile-0"));
    await send(page, "目标用户：高一新生\n具体场景：排队要20分钟");
    const box = page.getByTestId("turn-fields").getByLabel("具体场景");
    const before = (await box.boundingBox())!;
    await box.click();
    await page.keyboard.press("End");
    await page.keyboard.type("，午休时间被压缩");
    const after = (await box.boundingBox())!;
    expect(await box.inputValue()).toBe("排队要20分钟，午休时间被压缩");
    expect(after.width).toBeGreaterThan(before.width * 0.9);
    await shot(page, "70-turn-field-typed");
    await page.getByLabel("消息", { exact: true }).click();
    await expect.poll(() => stored().steps[0].fields["具体场景"], { timeout: 10_000 }).toBe("排队要20分钟，午休时间被压缩");
    expect(await box.inputValue()).toBe("排队要20分钟，午休时间被压缩");
  });
});

describe("a box beside its button", () => {
  test("what is typed while the button's message is answered stays in the box; a box left alone empties", async () => {
    confirmFirstSteps(server, id, 2, (doc) => {
      doc.steps[2].personaChosen = "痛点与阻碍";
    });
    await page.goto(`${server.url}/#/w/${id}/step/3`);
    await page.getByTestId("step-2").waitFor();
    await settled(page);

    const box = page.getByLabel("HMW 原稿：");
    const submit = page.getByRole("button", { name: "提交 HMW 原稿" });
    const letGo = await holdRequests(page, "**/steps/2/message");
    await box.fill("我们如何帮助新生");
    const answered = page.waitForResponse((reply) => reply.url().endsWith("/steps/2/message"));
    await submit.click();
    await page.getByTestId("busy").waitFor();
    await box.press("End");
    await box.pressSequentially("更快找到窗口？");
    letGo();
    await answered;
    await settled(page);
    await page.unroute("**/steps/2/message");
    expect(stored().steps[2].hmwOriginal).toBe("我们如何帮助新生");
    expect(await box.inputValue()).toBe("我们如何帮助新生更快找到窗口？");

    await press(page, submit);
    expect(await box.inputValue()).toBe("");
  });
});

describe("leaving a box", () => {
  // A press as a person makes it lasts a while: the box's save is answered, and the step's
  // document taken in, before the button comes back up.
  const PRESS_MS = 250;
  test.each([
    ["a step not yet confirmed", 2],
    ["a confirmed step, whose box says that a change reopens it", 3],
  ])("the click that leaves a box lands on what lies under the pointer: %s", async (_, confirmed) => {
    confirmFirstSteps(server, id, confirmed);
    await page.goto(`${server.url}/#/w/${id}/step/3`);
    await page.getByTestId("step-2").waitFor();
    await settled(page);

    // Typed, not yet stored: the box shows its save line and its 保存 button.
    await page.getByLabel("画像名称").fill("赶时间的住校新生");
    await page.locator('[data-field="画像名称"]').getByRole("button", { name: "保存" }).waitFor();
    const chip = page.getByRole("button", { name: "痛点与阻碍", exact: true });
    const saved = page.waitForResponse((reply) => reply.url().endsWith("/steps/2/action"));
    await chip.click({ delay: PRESS_MS });
    await saved;
    expect(await chip.getAttribute("aria-pressed")).toBe("true");
    await expect.poll(() => stored().steps[2].fields?.["画像名称"], { timeout: 10_000 }).toBe("赶时间的住校新生");
    await press(page, page.getByRole("button", { name: "生成用户画像卡" }));
    expect(stored().steps[2].personaChosen).toBe("痛点与阻碍");
  });
});
