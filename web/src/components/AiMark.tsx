const AI = "本地模型生成";
const TEMPLATE = "本地模板";
const AI_HINT = "由本机语言模型撰写，请核对";

// The team should always see whether the computer's language model wrote a text or whether it
// came from a fixed template.
export function AiMark({ aiPowered }: { aiPowered: boolean }) {
  return aiPowered ? (
    <span className="ai-mark ai" title={AI_HINT} data-testid="ai-mark">
      ✦ {AI}
    </span>
  ) : (
    <span className="ai-mark template">{TEMPLATE}</span>
  );
}
