import { useState } from "react";
import { request } from "../api";
import { type WorkshopDoc, type WorkshopSummary, engineOf, textOf } from "../doc";
import { useWorkshop, workshopPath } from "../workshop";
import { useDraft } from "../draft";
import { readStored, store } from "../storage";
import { Dialog } from "./Dialog";

const HEADING = "工作坊";
const CURRENT = "当前工作坊";
const TITLE = "工作坊名称";
const TEAM = "小组名称";
const MEMBERS = "小组成员";
const SAVE = "保存";
const SAVING = "正在保存工作坊…";
const ENGINE = "本地语言模型";
const MODEL = "模型名称";
const PORT = "端口";
const NO_MODEL = "不使用模型（只用本地模板）";
const NO_MODEL_HINT = "不使用模型时，引导师用本地模板回复，所有功能照常可用。";
const SAVE_ENGINE = "保存模型设置";
const PORT_INVALID = "端口须为 0 到 65535 之间的整数";
const ENGINES_HINT = "启动引擎与下载模型：页面右上角的「本地引擎」和「模型管理」。";
const NO_MODEL_CHOSEN = "已选择不使用模型；取消勾选后可填写模型名称";
const ALREADY_OPEN = "这是当前打开的工作坊";
const LIST = "全部工作坊";
const OPEN = "打开";
const OPENING = "正在打开工作坊…";
const DELETE = "删除";
const DELETING = "正在删除工作坊…";
const CONFIRM_DELETE = "确定删除工作坊「{}」吗？删除后无法恢复。";
const CREATE = "新建工作坊";
const CREATING = "正在新建工作坊…";
const CREATE_HINT = "名称可留空：有小组名称时按小组命名，否则按轮次编号。";
const ACTIVE = "（当前）";
const CONFIRMED_COUNT = "已确认 {}/6 步";
const DEFAULT_MODEL = "qwen3.5:4b";
const LAST_MODEL_KEY = "velk-last-model";

type ListReply = { workshops: WorkshopSummary[] };

export function WorkshopPanel({ onClose, onSwitched }: { onClose: () => void; onSwitched: (id: string, keepOpen?: boolean) => void }) {
  const { doc, workshops, run, adopt, setWorkshops } = useWorkshop();
  // The form starts from the open workshop; the panel is opened anew for another workshop.
  const [title, setTitle, clearTitle] = useDraft(`${doc?.id}:panel:title`, textOf(doc?.title));
  const [team, setTeam, clearTeam] = useDraft(`${doc?.id}:panel:team`, textOf(doc?.teamName));
  const [members, setMembers, clearMembers] = useDraft(`${doc?.id}:panel:members`, textOf(doc?.members));
  const [model, setModel] = useState(() => engineOf(doc).model);
  const [port, setPort] = useState(() => {
    const configured = engineOf(doc).port;
    return configured === null ? "" : String(configured);
  });
  const [portError, setPortError] = useState<string | null>(null);
  const [newTitle, setNewTitle, clearNewTitle] = useDraft("panel:new:title");
  const [newTeam, setNewTeam, clearNewTeam] = useDraft("panel:new:team");
  const [newMembers, setNewMembers, clearNewMembers] = useDraft("panel:new:members");

  if (!doc) return null;
  const noModel = model.trim() === "";

  const patch = (body: object) =>
    run(SAVING, async () => {
      const reply = await request<ListReply & { workshop: WorkshopDoc }>("PATCH", workshopPath(doc), body);
      adopt(reply.workshop, reply.workshops);
      return true;
    });

  const saveEngine = () => {
    const portNumber = Number(port);
    if (!/^\d+$/.test(port.trim()) || portNumber > 65535) {
      setPortError(PORT_INVALID);
      return;
    }
    setPortError(null);
    if (model.trim() !== "") store(LAST_MODEL_KEY, model);
    void patch({ engine: { model, port: portNumber } });
  };

  const toggleNoModel = (checked: boolean) => {
    if (checked) {
      if (model.trim() !== "") store(LAST_MODEL_KEY, model);
      setModel("");
    } else {
      setModel(readStored(LAST_MODEL_KEY) ?? DEFAULT_MODEL);
    }
  };

  const open = async (id: string) => {
    const reply = await run(OPENING, () => request<{ workshop: WorkshopDoc }>("GET", `/api/workshops/${encodeURIComponent(id)}`));
    if (reply) {
      adopt(reply.workshop);
      onSwitched(reply.workshop.id);
    }
  };

  const remove = async (summary: WorkshopSummary) => {
    if (!window.confirm(CONFIRM_DELETE.replace("{}", textOf(summary.title)))) return;
    const reply = await run(DELETING, () =>
      request<ListReply & { active: WorkshopDoc }>("DELETE", `/api/workshops/${encodeURIComponent(summary.id)}`),
    );
    if (reply) {
      if (summary.id === doc.id) {
        adopt(reply.active, reply.workshops);
        onSwitched(reply.active.id, true);
      } else {
        setWorkshops(reply.workshops);
      }
    }
  };

  const create = async () => {
    const reply = await run(CREATING, () =>
      request<ListReply & { workshop: WorkshopDoc }>("POST", "/api/workshops", {
        title: newTitle,
        teamName: newTeam,
        members: newMembers,
      }),
    );
    if (reply) {
      adopt(reply.workshop, reply.workshops);
      clearNewTitle();
      clearNewTeam();
      clearNewMembers();
      onSwitched(reply.workshop.id);
    }
  };

  return (
    <Dialog title={HEADING} onClose={onClose}>
      <div className="panel-columns">
        <section className="panel-section">
          <h3>{CURRENT}</h3>
          <label>
            {TITLE}
            <input value={title} onChange={(event) => setTitle(event.target.value)} />
          </label>
          <label>
            {TEAM}
            <input value={team} onChange={(event) => setTeam(event.target.value)} />
          </label>
          <label>
            {MEMBERS}
            <textarea rows={2} value={members} onChange={(event) => setMembers(event.target.value)} />
          </label>
          <button type="button" className="primary" onClick={async () => {
              if (await patch({ title, teamName: team, members })) {
                clearTitle();
                clearTeam();
                clearMembers();
              }
            }}
          >
            {SAVE}
          </button>
          <h3>{ENGINE}</h3>
          <label className="check">
            <input type="checkbox" checked={noModel} onChange={(event) => toggleNoModel(event.target.checked)} />
            {NO_MODEL}
          </label>
          {noModel ? <p className="hint">{NO_MODEL_HINT}</p> : null}
          <div className="inline-fields">
            <label>
              {MODEL}
              <input value={model} disabled={noModel} title={noModel ? NO_MODEL_CHOSEN : undefined} onChange={(event) => setModel(event.target.value)} />
            </label>
            <label className="narrow">
              {PORT}
              <input inputMode="numeric" value={port} onChange={(event) => setPort(event.target.value)} />
            </label>
          </div>
          {portError ? <p className="field-error">{portError}</p> : null}
          <button type="button" className="secondary" onClick={saveEngine}>
            {SAVE_ENGINE}
          </button>
          <p className="hint">{ENGINES_HINT}</p>
        </section>
        <section className="panel-section">
          <h3>{LIST}</h3>
          <ul className="workshop-list">
            {workshops.map((summary) => (
              <li key={summary.id}>
                <span className="workshop-name">
                  {textOf(summary.title)}
                  {summary.id === doc.id ? ACTIVE : ""}
                  <small>
                    {textOf(summary.teamName) ? `${textOf(summary.teamName)} · ` : ""}
                    {CONFIRMED_COUNT.replace("{}", String(typeof summary.confirmedCount === "number" ? summary.confirmedCount : 0))}
                  </small>
                </span>
                <span className="row-buttons">
                  <button type="button" className="secondary small" disabled={summary.id === doc.id} title={summary.id === doc.id ? ALREADY_OPEN : undefined} onClick={() => void open(summary.id)}>
                    {OPEN}
                  </button>
                  <button type="button" className="danger small" onClick={() => void remove(summary)}>
                    {DELETE}
                  </button>
                </span>
              </li>
            ))}
          </ul>
          <h3>{CREATE}</h3>
          <label>
            {TITLE}
            <input value={newTitle} onChange={(event) => setNewTitle(event.target.value)} />
          </label>
          <label>
            {TEAM}
            <input value={newTeam} onChange={(event) => setNewTeam(event.target.value)} />
          </label>
          <label>
            {MEMBERS}
            <input value={newMembers} onChange={(event) => setNewMembers(event.target.value)} />
          </label>
          <p className="hint">{CREATE_HINT}</p>
          <button type="button" className="primary" onClick={() => void create()}>
            {CREATE}
          </button>
        </section>
      </div>
    </Dialog>
  );
}
