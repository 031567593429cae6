// The page's promises where things go wrong: the server's refusals are shown as they stand,
// typed text survives a failed request, a photo above the limit never leaves the page, and a
// team's card edit reopens its step.
import type { Page } from "playwright-core";
import { describe, expect, test } from "vitest";
import { type RunningServer, eachTestOnItsOwnServer } from "./harness";
import { activeId, addToCardLead, openTab, press, runWithoutModel, send, settled, shot } from "./steps";

let server: RunningServer;
let page: Page;
let id: string;

const STEP01_FIELDS = "目标用户：高一新生\n具体场景：第一次去食堂排队\n遇到的问题：不知道哪个窗口人少";
const errorText = () => page.getByTestId("error").locator(".status-text").textContent();

eachTestOnItsOwnServer(async (started, opened) => {
  server = started;
  page = opened;
  id = await activeId(page);
  await runWithoutModel(page);
});

async function chooseFirstTopic() {
  await press(page, page.getByTestId("tile-0"));
  await send(page, STEP01_FIELDS);
  await page.getByTestId("candidate").first().getByRole("button", { name: "选定此命题" }).click();
  await expect.poll(() => server.workshopFile(id).artifacts.saved[0] ?? "").toContain("高一新生");
  await settled(page);
}

describe("refusals and failures", () => {
  test("a locked step shows the server's refusal and stays closed", async () => {
    const before = server.workshopFile(id).updatedAt;
    await press(page, page.getByTestId("tile-2"));
    expect(await errorText()).toBe("前序步骤尚未确认，当前步骤已锁定。");
    expect(await page.getByTestId("step-2").count()).toBe(0);
    expect(server.workshopFile(id).updatedAt).toBe(before);
    await shot(page, "20-locked-step");
  });

  test("a refused message shows the server's words and keeps what was typed", async () => {
    await press(page, page.getByTestId("tile-0"));
    await page.getByLabel("消息", { exact: true }).fill("　 \n ");
    await press(page, page.getByRole("button", { name: "发送", exact: true }));
    expect(await errorText()).toBe("请输入内容后再发送。");
    expect(await page.getByLabel("消息", { exact: true }).inputValue()).toBe("　 \n ");
  });

  test("typed text survives a server that went away, and a reload", async () => {
    await press(page, page.getByTestId("tile-0"));
    await page.getByLabel("消息", { exact: true }).fill(STEP01_FIELDS);
    await server.stop();
    await page.getByRole("button", { name: "发送", exact: true }).click();
    await page.getByTestId("error").waitFor();
    expect(await errorText()).toContain("无法连接本地服务");
    expect(await page.getByLabel("消息", { exact: true }).inputValue()).toBe(STEP01_FIELDS);
    await shot(page, "21-server-gone");

    await server.restart();
    await page.reload();
    await page.getByTestId("workshop-title").filter({ hasText: /\S/ }).waitFor();
    // The reload returns to the step the team was on.
    await page.getByTestId("step-0").waitFor();
    await settled(page);
    expect(await page.getByLabel("消息", { exact: true }).inputValue()).toBe(STEP01_FIELDS);
    await press(page, page.getByRole("button", { name: "发送", exact: true }));
    expect(await page.getByLabel("消息", { exact: true }).inputValue()).toBe("");
    expect(server.workshopFile(id).steps[0].fields["遇到的问题"]).toBe("不知道哪个窗口人少");
  });

  test("a whiteboard photo above 8 MB is refused in the page; a small one is kept and can be deleted", async () => {
    await press(page, page.getByTestId("tile-0"));
    await openTab(page, "白板照片");
    // 6.3 MB of bytes grow past 8,388,608 characters once written as a base64 data URL.
    const large = Buffer.alloc(6_300_000, 7);
    let uploads = 0;
    page.on("request", (request) => {
      if (request.url().endsWith("/action")) uploads += 1;
    });
    await page.getByTestId("photo-file").setInputFiles({ name: "whiteboard.png", mimeType: "image/png", buffer: large });
    await page.getByTestId("error").waitFor();
    expect(await errorText()).toBe("照片体积超过 8 MB，请压缩后重试");
    expect(uploads).toBe(0);
    expect(server.workshopFile(id).steps[0].boardPhotos).toBeUndefined();

    const png = Buffer.from(
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==",
      "base64",
    );
    await page.getByLabel("照片说明（可选）").fill("第一轮便利贴");
    await Promise.all([
      page.waitForResponse((reply) => reply.url().endsWith("/action")),
      page.getByTestId("photo-file").setInputFiles({ name: "便利贴.png", mimeType: "image/png", buffer: png }),
    ]);
    await settled(page);
    await expect.poll(() => page.getByTestId("photo").count()).toBe(1);
    const photos = server.workshopFile(id).steps[0].boardPhotos;
    expect(photos).toHaveLength(1);
    expect(photos[0]).toMatchObject({ name: "便利贴.png", caption: "第一轮便利贴" });
    expect(photos[0].dataUrl).toBe(`data:image/png;base64,${png.toString("base64")}`);
    await shot(page, "22-photos");

    await press(page, page.getByTestId("photo").getByRole("button", { name: "删除" }));
    expect(await page.getByTestId("photo").count()).toBe(0);
    expect(server.workshopFile(id).steps[0].boardPhotos).toEqual([]);
  });

  test("editing a confirmed step's card stores the edit, reopens the step and marks later work for review", async () => {
    await chooseFirstTopic();
    await press(page, page.getByRole("button", { name: "进入下一步" }));
    await send(page, "访谈对象：食堂阿姨");
    await press(page, page.locator("nav.stepnav").getByRole("button", { name: "01", exact: true }));
    await openTab(page, "卡片");
    const card = page.getByTestId("card-1-1");
    await addToCardLead(page, card, "（小组修订）");
    await press(page, card.getByRole("button", { name: "保存修改" }));

    expect(await page.getByTestId("notice").textContent()).toContain("第 01 步已重新打开");
    expect(await page.getByTestId("step-state").textContent()).toBe("可进行");
    const stored = server.workshopFile(id);
    expect(stored.steps[0].confirmed).toBe(false);
    expect(stored.artifacts.saved[0]).toContain("（小组修订）");
    expect(stored.artifacts.drafts[0]).toBe(stored.artifacts.saved[0]);
    expect(await card.locator(".card-status").textContent()).toBe("小组修改版");
    expect(stored.steps[1].needsReview).toBe(true);
    await shot(page, "23-card-edited");
    await page.getByRole("button", { name: "总览", exact: true }).click();
    expect(await page.getByTestId("tile-1").textContent()).toContain("需复核");
    await press(page, page.getByTestId("tile-0"));
    await openTab(page, "卡片");

    // Confirming again keeps the team's wording instead of re-rendering the card.
    await press(page, page.getByRole("button", { name: "确认本步成果" }));
    expect(server.workshopFile(id).steps[0].confirmed).toBe(true);
    expect(server.workshopFile(id).artifacts.saved[0]).toContain("（小组修订）");
  });

  test("a stored card is shown without its scripts or event handlers", async () => {
    const hostile =
      '<article class="velk-card" data-velk-edited="1"><p class="card-lead" onclick="window.__pwned=1">小组写的卡片</p>' +
      '<img src="data:image/png;base64,AAAA" onerror="window.__pwned=2"><script>window.__pwned=3</script></article>';
    const reply = await fetch(`${server.url}/api/workshops/${id}/artifacts/0`, {
      method: "PUT",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ html: hostile }),
    });
    expect(reply.status).toBe(200);
    await page.reload();
    await page.getByTestId("workshop-title").filter({ hasText: /\S/ }).waitFor();
    await press(page, page.getByTestId("tile-0"));
    await openTab(page, "卡片");
    const frame = page.getByTestId("card-1-1").locator(".card-frame");
    expect(await frame.textContent()).toContain("小组写的卡片");
    await frame.locator(".card-lead").click();
    expect(await frame.locator("[onclick], [onerror], script").count()).toBe(0);
    expect(await page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined();
  });

  test("a card prints on its own", async () => {
    await chooseFirstTopic();
    await openTab(page, "卡片");
    await page.evaluate(() => {
      window.print = () => {
        (window as unknown as { __printed?: string }).__printed = document.querySelector(".print-target")?.textContent ?? "";
      };
    });
    await page.getByTestId("card-1-1").getByRole("button", { name: "打印此卡" }).click();
    expect(await page.evaluate(() => (window as unknown as { __printed?: string }).__printed)).toContain("高一新生");
    await page.emulateMedia({ media: "print" });
    expect(await page.locator(".topbar").isVisible()).toBe(false);
    expect(await page.getByTestId("card-1-1").locator(".velk-card").isVisible()).toBe(true);
    expect(await page.locator(".conversation").evaluate((node) => getComputedStyle(node).visibility)).toBe("hidden");
    await shot(page, "24-card-print");
  });
});
