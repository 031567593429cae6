import { useEffect, useRef, useState } from "react";
import { messageOf } from "../api";
import { engineOf } from "../doc";
import { type Catalog, type CatalogItem, type RowAction, anyDownloading, deleteModel, downloadModel, fetchCatalog, pauseModel, rowActions } from "../engines/models";
import { formatBytes, formatPercent, formatSpeed } from "../engines/format";
import { useWorkshop } from "../workshop";
import { Dialog } from "./Dialog";

const TITLE = "模型管理";
const LOADING = "正在读取模型目录…";
const MACHINE = "本机配置";
const CORES = " 核";
const MEMORY = " GB 内存";
const RECOMMENDED_FOR_MACHINE = "本机推荐：";
const MODELS_DIR = "模型目录：";
const RECOMMENDED = "推荐";
const MACHINE_PICK = "本机推荐";
const INSTALLED = "已安装";
const BUILT_IN = "随应用内置";
const CURRENT_FILE = "当前：";
const CONFIRM_DELETE = "确定删除模型「{}」吗？已下载的文件会被移除，之后需要重新下载。";
const STATUS: Record<string, string> = {
  idle: "未下载",
  downloading: "下载中",
  paused: "已暂停",
  completed: "已完成",
  error: "下载出错",
};
const NOT_INSTALLED = "未安装";
const BUNDLED_HOW = "这个语音模型不在这里下载，它随离线语音一起安装：请管理这台电脑的人按 README「Spoken replies」一节，把 Kokoro 模型文件夹交给构建（scripts/build.sh -DVELK_KOKORO_MODEL_DIR=…）。装好后这里会显示「随应用内置」。";
const HUB = "hf-mirror.com";
const HUB_UNREACHABLE = `连接不上模型仓库（${HUB}），没能取得这个模型的文件清单。请确认这台电脑能上网，再试一次。`;
const HUB_REFUSED_LIST = `模型仓库（${HUB}）没有提供这个模型的文件清单，请稍后再试。`;
const HUB_CUT = `下载途中与模型仓库（${HUB}）的连接断开了。请确认网络后再试，已下载的部分会保留。`;
const HUB_REFUSED_FILE = `模型仓库（${HUB}）拒绝提供其中一个文件，请稍后再试。`;
const HUB_DISK = "模型文件没能写进模型目录（磁盘可能已满，或没有写入权限）。";

// A hub download's error names the step that failed in the server's terms; the team reads
// what it means first, and the server's words stay below for whoever looks after the machine.
function hubFailureWords(item: CatalogItem): string | null {
  if (item.provider !== "hf-repo" || item.error === "") return null;
  const text = item.error;
  if (text.startsWith("获取模型清单失败：")) return HUB_UNREACHABLE;
  if (text.startsWith("获取模型清单失败")) return HUB_REFUSED_LIST;
  if (/^下载 .* 失败：/s.test(text) || /^读取 .* 中断：/s.test(text)) return HUB_CUT;
  if (/^下载 .* 返回 HTTP/s.test(text)) return HUB_REFUSED_FILE;
  if (/os error \d+/.test(text)) return HUB_DISK;
  return null;
}

const ACTIONS: Record<RowAction, string> = { download: "下载", pause: "暂停", resume: "继续下载", delete: "删除" };
const POLL_MS = 1000;

function ModelRow({ item, onAction, pending }: { item: CatalogItem; onAction: (item: CatalogItem, action: RowAction) => void; pending: boolean }) {
  const showProgress = item.status === "downloading" || item.status === "paused" || (item.status === "error" && item.downloadedBytes > 0);
  const bundledMissing = item.provider === "bundled" && !item.installed;
  const failureWords = hubFailureWords(item);
  return (
    <li className={`model-row status-${item.status}`} data-testid={`model-${item.id}`} data-status={item.status}>
      <div className="model-main">
        <div className="model-title">
          <strong>{item.name}</strong>
          <span className="hint">{item.sizeLabel}</span>
          {item.recommended ? <span className="badge state-open">{RECOMMENDED}</span> : null}
          {item.hardwareRecommended ? <span className="badge state-review">{MACHINE_PICK}</span> : null}
          {item.installed ? <span className="badge state-confirmed">{item.provider === "bundled" ? BUILT_IN : INSTALLED}</span> : null}
        </div>
        <p className="hint">{item.description}</p>
        {showProgress ? (
          <div className="model-progress">
            <progress max={100} value={item.percent} aria-label={item.name} />
            <span className="percent" data-testid="percent">
              {formatPercent(item.percent)}
            </span>
            <span data-testid="bytes">
              {formatBytes(item.downloadedBytes)} / {formatBytes(item.totalBytes)}
            </span>
            <span data-testid="speed">{formatSpeed(item.speedBps)}</span>
          </div>
        ) : null}
        {bundledMissing ? (
          <p className="hint" data-testid="bundled-how">
            {BUNDLED_HOW}
          </p>
        ) : null}
        {/* After an error the file it was at says nothing more than the error itself. */}
        {item.currentFile !== "" && item.status !== "completed" && item.status !== "error" ? (
          <p className="hint model-file" data-testid="current-file">
            {CURRENT_FILE}
            {item.currentFile}
          </p>
        ) : null}
        {item.error !== "" ? (
          <p className="field-error" role="alert" data-testid="model-error">
            {failureWords ?? item.error}
            {failureWords !== null ? (
              <small className="detail" data-testid="model-error-detail">
                {item.error}
              </small>
            ) : null}
          </p>
        ) : null}
      </div>
      <div className="model-side">
        <span className="model-status" data-testid="model-status">
          {bundledMissing ? NOT_INSTALLED : (STATUS[item.status] ?? item.status)}
        </span>
        <div className="row-buttons">
          {rowActions(item).map((action) => (
            <button
              key={action}
              type="button"
              className={action === "delete" ? "danger small" : action === "pause" ? "secondary small" : "primary small"}
              disabled={pending}
              onClick={() => onAction(item, action)}
            >
              {ACTIONS[action]}
            </button>
          ))}
        </div>
      </div>
    </li>
  );
}

export function ModelManager({ onClose }: { onClose: () => void }) {
  const { doc } = useWorkshop();
  const port = engineOf(doc).port;
  const [catalog, setCatalog] = useState<Catalog | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [pending, setPending] = useState<string | null>(null);
  const reload = useRef<() => void>(() => undefined);

  useEffect(() => {
    let stopped = false;
    let timer: number | null = null;
    // Only the latest request may plan the next one, so two polls never run side by side.
    let latest = 0;
    const poll = () => {
      if (timer !== null) window.clearTimeout(timer);
      timer = null;
      const mine = (latest += 1);
      fetchCatalog(port).then(
        (next) => {
          if (stopped || mine !== latest) return;
          setCatalog(next);
          setError(null);
          // Asked again only while something is being fetched; an idle catalog does not change.
          if (anyDownloading(next)) timer = window.setTimeout(poll, POLL_MS);
        },
        (failure: unknown) => {
          if (!stopped && mine === latest) setError(messageOf(failure));
        },
      );
    };
    reload.current = poll;
    poll();
    return () => {
      stopped = true;
      if (timer !== null) window.clearTimeout(timer);
    };
  }, [port]);

  const act = async (item: CatalogItem, action: RowAction) => {
    if (action === "delete" && !window.confirm(CONFIRM_DELETE.replace("{}", item.name))) return;
    setPending(item.id);
    try {
      if (action === "pause") await pauseModel(item.id);
      else if (action === "delete") await deleteModel(item.id, port);
      else await downloadModel(item.id, port);
      setError(null);
    } catch (failure) {
      setError(messageOf(failure));
    } finally {
      setPending(null);
    }
    reload.current();
  };

  const hardware = catalog?.hardware;
  const groups = catalog ? [...new Set(catalog.models.map((item) => item.categoryLabel))] : [];
  return (
    <Dialog title={TITLE} onClose={onClose} testId="model-manager">
      {error ? (
        <p className="status error" role="alert" data-testid="models-error">
          {error}
        </p>
      ) : null}
      {!catalog && !error ? <p className="hint">{LOADING}</p> : null}
      {hardware ? (
        <section className="machine" data-testid="hardware">
          <h3>{MACHINE}</h3>
          <p>
            <strong>{hardware.cpuBrand}</strong> · {hardware.cpuCores}
            {CORES} · {hardware.memoryGb}
            {MEMORY} · <span className="badge state-open">{hardware.tierLabel}</span>
          </p>
          <p>
            {RECOMMENDED_FOR_MACHINE}
            <strong>{hardware.recommendedModelName}</strong>（{hardware.recommendedModelSize}）
          </p>
          <p className="hint">{hardware.reason}</p>
          <p className="hint">
            {MODELS_DIR}
            <code>{catalog?.modelsDir}</code>
          </p>
        </section>
      ) : null}
      {groups.map((label) => (
        <section key={label}>
          <h3>{label}</h3>
          <ul className="model-list">
            {catalog?.models
              .filter((item) => item.categoryLabel === label)
              .map((item) => (
                <ModelRow key={item.id} item={item} pending={pending === item.id} onAction={(row, action) => void act(row, action)} />
              ))}
          </ul>
        </section>
      ))}
    </Dialog>
  );
}
