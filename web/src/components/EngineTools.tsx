import { useState } from "react";
import { EnginesPanel } from "./EnginesPanel";
import { ModelManager } from "./ModelManager";

const ENGINES = "本地引擎";
const MODELS = "模型管理";

// The two header buttons the server's own messages point to: 「本地引擎」 and 「模型管理」.
export function EngineTools() {
  const [open, setOpen] = useState<"engines" | "models" | null>(null);
  return (
    <>
      <button type="button" className="ghost" aria-haspopup="dialog" onClick={() => setOpen("engines")}>
        {ENGINES}
      </button>
      <button type="button" className="ghost" aria-haspopup="dialog" onClick={() => setOpen("models")}>
        {MODELS}
      </button>
      {open === "engines" ? <EnginesPanel onClose={() => setOpen(null)} /> : null}
      {open === "models" ? <ModelManager onClose={() => setOpen(null)} /> : null}
    </>
  );
}
