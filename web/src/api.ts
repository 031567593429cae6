// Every call to the local server goes through here, so that each refusal reaches the team
// with the server's own words: the "error" member of a JSON reply, or the plain text the
// router answers before any handler runs.

export type Json = unknown;

export class ApiError extends Error {
  readonly status: number;
  constructor(status: number, message: string) {
    super(message);
    this.status = status;
  }
}

// The browser's own words for a lost connection ("Failed to fetch") mean nothing to a class.
export const CONNECTION_FAILED = "无法连接本地服务：请确认运行 Velk 的电脑开着、Velk 仍在运行（必要时重新启动 Velk）。已输入的内容都保留在本页，服务恢复后本提示会自动消失。";
const EMPTY_ERROR_REPLY = "服务返回了错误状态 ";

export async function errorText(response: Response): Promise<string> {
  const body = await response.text();
  try {
    const parsed = JSON.parse(body) as { error?: unknown };
    if (parsed && typeof parsed.error === "string") return parsed.error;
  } catch {
    // Not JSON: the router's refusals are plain text and are shown as they are.
  }
  return body.trim() !== "" ? body : `${EMPTY_ERROR_REPLY}${response.status}`;
}

export async function request<T>(method: string, path: string, body?: Json): Promise<T> {
  let response: Response;
  try {
    response = await fetch(path, {
      method,
      headers: body === undefined ? undefined : { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
  } catch {
    throw new ApiError(0, CONNECTION_FAILED);
  }
  if (!response.ok) throw new ApiError(response.status, await errorText(response));
  return (await response.json()) as T;
}

export function isConnectionFailure(failure: unknown): boolean {
  return failure instanceof ApiError && failure.status === 0;
}

export function messageOf(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  return String(failure);
}
