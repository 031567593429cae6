import { useEffect, useState } from "react";
import { request } from "./api";
import { type WorkshopDoc, type WorkshopSummary, engineOf } from "./doc";
import { useWorkshop, workshopPath } from "./workshop";
import { StatusBar } from "./components/StatusBar";
import { WorkshopPanel } from "./components/WorkshopPanel";
import { Overview } from "./components/Overview";
import { StepView } from "./components/StepView";
import { ReportView } from "./components/ReportView";
import { StepNav } from "./components/StepNav";
import { REPORT_STEP } from "./steps";

const LOADING = "正在打开工作坊…";
const ENTERING = "正在进入步骤…";
const MANAGE = "工作坊";
const BACK_TO_OVERVIEW = "返回总览";
const MODEL = "模型：";
const NO_MODEL = "不使用模型";

export type View = { kind: "overview" } | { kind: "step"; index: number };

export function App() {
  const { doc, run, adopt, setNotice } = useWorkshop();
  const [view, setView] = useState<View>({ kind: "overview" });
  const [panelOpen, setPanelOpen] = useState(false);

  const load = () =>
    run(LOADING, async () => {
      const reply = await request<{ active: WorkshopDoc; workshops: WorkshopSummary[] }>("GET", "/api/workshops");
      adopt(reply.active, reply.workshops);
    });

  useEffect(() => {
    void load();
    // The list is loaded once when the page opens; later changes come back with each reply.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const enter = async (index: number) => {
    if (!doc) return;
    setNotice(null);
    const reply = await run(ENTERING, () =>
      request<{ unlocked: boolean; workshop: WorkshopDoc }>("POST", workshopPath(doc, `/steps/${index}/enter`)),
    );
    if (reply) {
      adopt(reply.workshop);
      setView({ kind: "step", index });
    }
  };

  const switched = () => setView({ kind: "overview" });

  return (
    <div className="app">
      <header className="topbar">
        <button type="button" className="brand" onClick={() => setView({ kind: "overview" })} aria-label={BACK_TO_OVERVIEW}>
          Velk
        </button>
        <div className="topbar-title">
          <strong data-testid="workshop-title">{doc ? String(doc.title ?? "") : ""}</strong>
          {doc && typeof doc.teamName === "string" && doc.teamName !== "" ? <span>{doc.teamName}</span> : null}
        </div>
        <StepNav doc={doc} view={view} onEnter={enter} onOverview={() => setView({ kind: "overview" })} />
        {doc ? (
          <button type="button" className="pill engine-pill" data-testid="engine" onClick={() => setPanelOpen(true)}>
            {engineOf(doc).model.trim() === "" ? NO_MODEL : `${MODEL}${engineOf(doc).model}`}
          </button>
        ) : null}
        <button type="button" className="ghost" onClick={() => setPanelOpen(true)}>
          {MANAGE}
        </button>
      </header>
      <StatusBar />
      <main className="main">
        {!doc ? null : view.kind === "overview" ? (
          <Overview doc={doc} onEnter={enter} />
        ) : view.index === REPORT_STEP ? (
          <ReportView key={doc.id} />
        ) : (
          <StepView key={`${doc.id}-${view.index}`} index={view.index} onEnter={enter} />
        )}
      </main>
      {panelOpen ? <WorkshopPanel onClose={() => setPanelOpen(false)} onSwitched={switched} /> : null}
    </div>
  );
}
