// The team's own words end up inside card HTML and the report preview; none of them may turn
// into markup, and the preview must keep the report's structure.
import { describe, expect, test } from "vitest";
import { renderCard } from "../src/cards";
import { markdownToHtml } from "../src/markdown";
import type { WorkshopDoc } from "../src/doc";

const HOSTILE = `<img src=x onerror="alert(1)">&"'`;

function workshopWith(fields: Record<string, string>, extra: Record<string, unknown> = {}): WorkshopDoc {
  const steps = Array.from({ length: 6 }, () => ({ fields: { ...fields }, notes: [] as unknown[] }));
  return { id: "ws-test", steps: steps.map((step, index) => (index === 0 ? { ...step, chosen: HOSTILE, ...extra } : step)) };
}

describe("cards escape the team's text", () => {
  test.each(Array.from({ length: 10 }, (_, slot) => slot))("card slot %i has no markup from field values", (slot) => {
    const doc = workshopWith({ 目标用户: HOSTILE, 一句原话: HOSTILE, 一句话点子: HOSTILE, 测试目标: HOSTILE, 本轮改进: HOSTILE });
    const html = renderCard(doc, slot);
    expect(html).not.toContain("<img src=x");
    expect(html).not.toMatch(/onerror="alert/);
    expect(html.startsWith(`<article class="velk-card"`)).toBe(true);
  });

  test("only image data URLs become pictures", () => {
    const steps = workshopWith({}).steps as Record<string, unknown>[];
    steps[1] = { ...steps[1], discoveryPhoto: "javascript:alert(1)" };
    expect(renderCard({ id: "ws-test", steps }, 2)).not.toContain("<img");
    steps[1] = { ...steps[1], discoveryPhoto: "data:image/png;base64,AAAA" };
    expect(renderCard({ id: "ws-test", steps }, 2)).toContain('<img class="card-image" alt="现场照片" src="data:image/png;base64,AAAA" />');
  });

  test("missing values read as pending instead of disappearing", () => {
    const html = renderCard({ id: "ws-test", steps: [] }, 0);
    expect(html.match(/待补充/g)?.length).toBe(4);
  });
});

describe("report preview", () => {
  test("headings, lists and paragraphs keep their structure; text stays text", () => {
    const html = markdownToHtml("# 学生设计思维项目报告\n\n## 一、项目背景\n- 第一点 <b>\n- 第二点\n\n正文 **重点**\n第二行");
    expect(html).toBe(
      [
        "<h1>学生设计思维项目报告</h1>",
        "<h2>一、项目背景</h2>",
        "<ul>",
        "<li>第一点 &lt;b&gt;</li>",
        "<li>第二点</li>",
        "</ul>",
        "<p>正文 <strong>重点</strong><br />第二行</p>",
      ].join("\n"),
    );
  });
});
