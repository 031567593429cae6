import { useCallback, useEffect, useRef, useState } from "react";
import { request } from "./api";
import type { WorkshopDoc, WorkshopSummary } from "./doc";
import { useWorkshop, workshopPath } from "./workshop";
import { StatusBar } from "./components/StatusBar";
import { WorkshopPanel } from "./components/WorkshopPanel";
import { Overview } from "./components/Overview";
import { StepView } from "./components/StepView";
import { ReportView } from "./components/ReportView";
import { StepNav } from "./components/StepNav";
import { EngineStatus } from "./components/EngineStatus";
import { EngineTools } from "./components/EngineTools";
import { REPORT_STEP } from "./steps";
import { type Place, type View, placeHash, readPlace } from "./place";

const LOADING = "正在打开工作坊…";
const ENTERING = "正在进入步骤…";
const MANAGE = "工作坊";
const BACK_TO_OVERVIEW = "返回总览";

export type { View } from "./place";

export function App() {
  const { doc, run, adopt, setNotice } = useWorkshop();
  const [view, setView] = useState<View>({ kind: "overview" });
  const [panelOpen, setPanelOpen] = useState(false);
  // The address the page shows right now; a hash change to it is the page's own and is ignored.
  const shown = useRef<string>("");

  const show = useCallback((place: Place, how: "push" | "replace") => {
    const hash = placeHash(place);
    setView(place.view);
    setPanelOpen(place.panel);
    if (shown.current === hash && window.location.hash === hash) return;
    shown.current = hash;
    if (how === "push") window.location.hash = hash;
    else window.history.replaceState(null, "", hash);
  }, []);

  const enterOn = useCallback(
    async (target: WorkshopDoc, index: number) => {
      const reply = await run(ENTERING, () =>
        request<{ unlocked: boolean; workshop: WorkshopDoc }>("POST", workshopPath(target, `/steps/${index}/enter`)),
      );
      if (reply) adopt(reply.workshop);
      return reply !== undefined;
    },
    [adopt, run],
  );

  // Goes to a place named by the address (a reload, Back or Forward): the workshop it names,
  // then the step, which the server may still refuse; a refused place falls back to the overview.
  const follow = useCallback(
    async (place: Place | null, known: WorkshopDoc | null) => {
      let target = known;
      if (place && (!target || place.id !== target.id)) {
        const reply = await run(LOADING, () => request<{ workshop: WorkshopDoc }>("GET", `/api/workshops/${encodeURIComponent(place.id)}`));
        if (reply) {
          adopt(reply.workshop);
          target = reply.workshop;
        }
      }
      if (!target) return;
      if (!place || place.id !== target.id) {
        show({ id: target.id, view: { kind: "overview" }, panel: place?.panel ?? false }, "replace");
        return;
      }
      if (place.view.kind === "step" && !(await enterOn(target, place.view.index))) {
        show({ ...place, view: { kind: "overview" } }, "replace");
        return;
      }
      show(place, "replace");
    },
    [adopt, enterOn, run, show],
  );

  useEffect(() => {
    const open = async () => {
      const reply = await run(LOADING, () => request<{ active: WorkshopDoc; workshops: WorkshopSummary[] }>("GET", "/api/workshops"));
      if (!reply) return;
      adopt(reply.active, reply.workshops);
      await follow(readPlace(window.location.hash), reply.active);
    };
    void open();
    // The page opens once; later places come from the address or the page's own buttons.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const docRef = useRef(doc);
  useEffect(() => {
    docRef.current = doc;
  }, [doc]);
  useEffect(() => {
    const moved = () => {
      if (window.location.hash === shown.current) return;
      void follow(readPlace(window.location.hash), docRef.current);
    };
    window.addEventListener("hashchange", moved);
    return () => window.removeEventListener("hashchange", moved);
  }, [follow]);

  const enter = async (index: number) => {
    if (!doc) return;
    setNotice(null);
    if (await enterOn(doc, index)) show({ id: doc.id, view: { kind: "step", index }, panel: false }, "push");
  };

  const overview = () => {
    if (doc) show({ id: doc.id, view: { kind: "overview" }, panel: false }, "push");
  };
  const openPanel = () => {
    if (doc) show({ id: doc.id, view, panel: true }, "push");
  };
  const closePanel = () => {
    if (doc) show({ id: doc.id, view, panel: false }, "push");
  };
  const switched = (id: string, keepOpen = false) => show({ id, view: { kind: "overview" }, panel: keepOpen }, "push");

  return (
    <div className="app">
      <header className="topbar">
        <button type="button" className="brand" onClick={overview} aria-label={BACK_TO_OVERVIEW}>
          Velk
        </button>
        <div className="topbar-title">
          <strong data-testid="workshop-title" title={doc ? String(doc.title ?? "") : ""}>
            {doc ? String(doc.title ?? "") : ""}
          </strong>
          {doc && typeof doc.teamName === "string" && doc.teamName !== "" ? <span data-testid="team-name">{doc.teamName}</span> : null}
        </div>
        <StepNav doc={doc} view={view} onEnter={enter} onOverview={overview} />
        <div className="topbar-tools">
          {doc ? <EngineStatus onOpen={openPanel} /> : null}
          {doc ? <EngineTools /> : null}
          <button type="button" className="ghost" onClick={openPanel} aria-haspopup="dialog">
            {MANAGE}
          </button>
        </div>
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
      {panelOpen ? <WorkshopPanel key={doc?.id} onClose={closePanel} onSwitched={switched} /> : null}
    </div>
  );
}
