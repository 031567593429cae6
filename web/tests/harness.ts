// Starts the real velk-server with temporary folders and a real Chromium, the way a team's
// machine runs them, so the browser tests see exactly what the page and the server do together.
import { type ChildProcess, spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { delimiter, join } from "node:path";
import { fileURLToPath } from "node:url";
import { type Browser, type Page, chromium } from "playwright-core";
import { afterAll, afterEach, beforeAll, beforeEach } from "vitest";

export const REPO_ROOT = fileURLToPath(new URL("../..", import.meta.url));
export const SCREENSHOT_DIR = process.env.VELK_SCREENSHOT_DIR ?? join(tmpdir(), "velk-web-screenshots");
export const PDF_TOOL = process.env.VELK_PDF_BIN ?? join(REPO_ROOT, "build", "tools", "pdf", "velk-pdf");

function serverBinary(): string {
  const candidates = [process.env.VELK_SERVER_BIN, join(REPO_ROOT, "build", "server", "velk-server")];
  const found = candidates.find((path) => path && existsSync(path));
  if (!found) throw new Error(`velk-server not found; build it or set VELK_SERVER_BIN (tried ${candidates.filter(Boolean).join(", ")})`);
  return found;
}

function chromiumOnPath(): string {
  for (const dir of (process.env.PATH ?? "").split(delimiter)) {
    for (const name of ["chromium", "chromium-browser"]) {
      const path = join(dir, name);
      if (existsSync(path) && statSync(path).isFile()) return path;
    }
  }
  throw new Error("chromium not found on PATH (Debian package chromium)");
}

export function freePort(): Promise<number> {
  return new Promise((done, fail) => {
    const probe = createServer();
    probe.once("error", fail);
    probe.listen(0, "127.0.0.1", () => {
      const address = probe.address();
      const port = typeof address === "object" && address ? address.port : 0;
      probe.close(() => done(port));
    });
  });
}

async function waitForHealth(url: string, child: ChildProcess): Promise<void> {
  const deadline = Date.now() + 15_000;
  while (Date.now() < deadline) {
    if (child.exitCode !== null) throw new Error(`velk-server exited with status ${child.exitCode}`);
    try {
      const reply = await fetch(`${url}/api/health`);
      if (reply.ok) return;
    } catch {
      // Not listening yet.
    }
    await new Promise((wait) => setTimeout(wait, 100));
  }
  throw new Error("velk-server did not answer /api/health within 15 s");
}

export interface RunningServer {
  url: string;
  port: number;
  dataDir: string;
  outputDir: string;
  stop: () => Promise<void>;
  restart: () => Promise<void>;
  workshopFile: (id: string) => Record<string, any>;
  // Rewrites a stored workshop as another session of the server would have left it.
  changeWorkshopFile: (id: string, change: (doc: Record<string, any>) => void) => void;
  cleanup: () => void;
}

export interface ServerOptions {
  // Extra environment for the server, such as where its speech or PDF tools are.
  env?: Record<string, string>;
  // The resource root the server runs in (its working directory); the repository by default.
  cwd?: string;
}

export async function startServer(options: ServerOptions = {}): Promise<RunningServer> {
  const root = mkdtempSync(join(tmpdir(), "velk-web-"));
  const dataDir = join(root, "workshops");
  const outputDir = join(root, "output");
  const port = await freePort();
  const url = `http://127.0.0.1:${port}`;
  let child: ChildProcess | null = null;

  const launch = async () => {
    child = spawn(serverBinary(), [], {
      cwd: options.cwd ?? REPO_ROOT,
      env: {
        PATH: process.env.PATH ?? "/usr/bin:/bin",
        HOME: root,
        VELK_PORT: String(port),
        VELK_DATA_DIR: dataDir,
        VELK_OUTPUT_DIR: outputDir,
        VELK_MODELS_DIR: join(root, "models"),
        // Where the whole suite runs with the web engine's sandbox off (a chroot cannot make
        // its namespaces), the server's velk-pdf must run that way too.
        ...(process.env.WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS
          ? { WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS: process.env.WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS }
          : {}),
        ...options.env,
      },
      stdio: ["ignore", "ignore", "inherit"],
    });
    await waitForHealth(url, child);
  };

  const stop = async () => {
    const running = child;
    child = null;
    if (!running || running.exitCode !== null) return;
    await new Promise<void>((done) => {
      running.once("exit", () => done());
      running.kill("SIGTERM");
    });
  };

  await launch();
  return {
    url,
    port,
    dataDir,
    outputDir,
    stop,
    restart: launch,
    workshopFile: (id) => JSON.parse(readFileSync(join(dataDir, `${id}.json`), "utf8")),
    changeWorkshopFile: (id, change) => {
      const file = join(dataDir, `${id}.json`);
      const doc = JSON.parse(readFileSync(file, "utf8"));
      change(doc);
      writeFileSync(file, JSON.stringify(doc));
    },
    cleanup: () => rmSync(root, { recursive: true, force: true }),
  };
}

export async function launchBrowser(extraArgs: string[] = []): Promise<Browser> {
  const args = [
    ...extraArgs,
    "--headless",
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
  ];
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  return chromium.launch({ executablePath: chromiumOnPath(), headless: true, args });
}

export async function openPage(browser: Browser, url: string, initScript?: string): Promise<Page> {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, acceptDownloads: true });
  // A script that runs before the page's own, standing in for what a shell puts into the page.
  if (initScript) await context.addInitScript(initScript);
  const page = await context.newPage();
  page.on("dialog", (dialog) => void dialog.accept());
  await page.goto(url);
  await page.getByTestId("workshop-title").filter({ hasText: /\S/ }).waitFor();
  return page;
}

// One browser for the whole file and, for each test, a server of its own with empty folders and
// a page opened on it, so that no test sees what another stored. `ready` runs before each test.
export function eachTestOnItsOwnServer(ready: (server: RunningServer, page: Page) => Promise<void>): void {
  let browser: Browser | undefined;
  let server: RunningServer | undefined;
  let page: Page | undefined;

  beforeAll(async () => {
    browser = await launchBrowser();
  });

  afterAll(async () => {
    await browser?.close();
  });

  beforeEach(async () => {
    if (!browser) throw new Error("the browser did not start");
    server = await startServer();
    page = await openPage(browser, server.url);
    await ready(server, page);
  });

  afterEach(async () => {
    await page?.context().close();
    await server?.stop();
    server?.cleanup();
    page = undefined;
    server = undefined;
  });
}
