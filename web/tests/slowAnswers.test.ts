// A large workshop's answer takes a while to arrive after the server has stored a change. The
// page confirms a box as soon as the server's status says it is stored, and takes the document
// in afterwards; these tests hold that document back (or cut it off) between the server and
// the browser, to show the box keeps its text, later changes wait their turn, and a lost
// document is read again.
import { type IncomingMessage, type Server, type ServerResponse, createServer, request as forward } from "node:http";
import type { Browser, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, test } from "vitest";
import { type RunningServer, launchBrowser, openPage, startServer } from "./harness";
import { activeId, press, runWithoutModel } from "./steps";

interface HeldAnswer {
  release: () => void;
  cut: () => void;
}

// Stands between the browser and velk-server and passes everything on, except that the answer
// to the next request matching `holdNext` gets its status and headers at once and its body only
// when the test says so. `seen` lists every request as it arrives, with the test's marks.
class HoldingProxy {
  readonly seen: string[] = [];
  holdNext: ((method: string, path: string) => boolean) | null = null;
  private held: Promise<HeldAnswer> | null = null;
  private onHeld: ((answer: HeldAnswer) => void) | null = null;
  private readonly listeners: (() => void)[] = [];
  private server: Server | null = null;
  port = 0;

  constructor(private readonly target: RunningServer) {}

  get url(): string {
    return `http://127.0.0.1:${this.port}`;
  }

  async start(): Promise<void> {
    this.server = createServer((incoming, outgoing) => this.pass(incoming, outgoing));
    await new Promise<void>((done) => this.server?.listen(0, "127.0.0.1", done));
    const address = this.server.address();
    this.port = typeof address === "object" && address ? address.port : 0;
  }

  async stop(): Promise<void> {
    this.server?.closeAllConnections();
    await new Promise<void>((done) => (this.server ? this.server.close(() => done()) : done()));
  }

  // The next held answer, once the server has answered in full (so it has stored the change).
  nextHeld(): Promise<HeldAnswer> {
    this.held ??= new Promise((done) => {
      this.onHeld = done;
    });
    return this.held;
  }

  mark(text: string): void {
    this.seen.push(text);
  }

  // Resolves once `count` requests for which `matches` holds have arrived (those already seen
  // count), and fails if they have not within 20 s.
  async arrived(matches: (line: string) => boolean, count = 1): Promise<void> {
    const deadline = Date.now() + 20_000;
    while (this.seen.filter(matches).length < count) {
      const left = deadline - Date.now();
      if (left <= 0) throw new Error(`only ${this.seen.filter(matches).length} of ${count} expected requests arrived: ${this.seen.join(", ")}`);
      await new Promise<void>((done) => {
        const timer = setTimeout(done, left);
        this.listeners.push(() => {
          clearTimeout(timer);
          done();
        });
      });
    }
  }

  private pass(incoming: IncomingMessage, outgoing: ServerResponse): void {
    const method = incoming.method ?? "GET";
    const path = incoming.url ?? "/";
    this.seen.push(`${method} ${path}`);
    for (const listener of this.listeners.splice(0)) listener();
    const hold = this.holdNext?.(method, path) === true;
    if (hold) this.holdNext = null;
    // The server refuses requests from any page but its own, so the proxy speaks for the page as
    // the server's own origin, as a reverse proxy in front of it has to.
    const headers =
      incoming.headers.origin === undefined ? incoming.headers : { ...incoming.headers, origin: `http://127.0.0.1:${this.target.port}` };
    const upstream = forward({ host: "127.0.0.1", port: this.target.port, method, path, headers }, (answer) => {
      outgoing.writeHead(answer.statusCode ?? 502, answer.headers);
      if (!hold) {
        answer.pipe(outgoing);
        return;
      }
      outgoing.flushHeaders();
      const parts: Buffer[] = [];
      answer.on("data", (part: Buffer) => parts.push(part));
      answer.on("end", () => {
        const held: HeldAnswer = { release: () => outgoing.end(Buffer.concat(parts)), cut: () => outgoing.destroy() };
        this.onHeld?.(held);
        this.onHeld = null;
        this.held = null;
      });
    });
    upstream.on("error", () => outgoing.destroy());
    incoming.pipe(upstream);
  }
}

let browser: Browser;
let server: RunningServer;
let proxy: HoldingProxy;
let page: Page;
let id: string;

const stored = () => server.workshopFile(id);
const fieldSave = (method: string, path: string) => method === "POST" && path.endsWith("/steps/0/action");
const box = (name: string) => page.locator(`[data-field="${name}"] textarea`);
const saveState = (name: string) => page.locator(`[data-field="${name}"] [data-testid=save-state]`);

beforeAll(async () => {
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
});

beforeEach(async () => {
  server = await startServer();
  proxy = new HoldingProxy(server);
  await proxy.start();
  page = await openPage(browser, proxy.url);
  id = await activeId(page);
  await runWithoutModel(page);
  await press(page, page.getByTestId("tile-0"));
});

afterEach(async () => {
  await page?.context().close();
  await proxy?.stop();
  await server?.stop();
  server?.cleanup();
});

describe("a box is confirmed before the document arrives", () => {
  test("the box shows ✓ and keeps its text while the document is held; a later save waits until it is in", async () => {
    proxy.holdNext = fieldSave;
    const held = proxy.nextHeld();
    await box("目标用户").fill("住校的高一新生");
    await box("目标用户").blur();
    const first = await held;
    expect(stored().steps[0].fields["目标用户"]).toBe("住校的高一新生");
    await saveState("目标用户").filter({ hasText: "✓ 已保存" }).waitFor();
    expect(await box("目标用户").inputValue()).toBe("住校的高一新生");

    // A second box left meanwhile must not overtake the first answer: its request goes out
    // only once the held document is in the page. Two health checks after it started saving
    // give a page that sends at once every chance to have done so.
    await box("具体场景").fill("第一次去食堂排队");
    await box("具体场景").blur();
    await saveState("具体场景").filter({ hasText: "正在保存" }).waitFor();
    const health = (line: string) => line.startsWith("GET /api/health");
    const healthSoFar = proxy.seen.filter(health).length;
    await proxy.arrived(health, healthSoFar + 2);
    expect(proxy.seen.filter((line) => fieldSave(...(line.split(" ") as [string, string])))).toHaveLength(1);

    proxy.mark("released");
    first.release();
    await saveState("具体场景").filter({ hasText: "✓ 已保存" }).waitFor();
    const order = proxy.seen.filter((line) => line === "released" || line.endsWith("/steps/0/action"));
    expect(order).toEqual([`POST /api/workshops/${id}/steps/0/action`, "released", `POST /api/workshops/${id}/steps/0/action`]);
    expect(stored().steps[0].fields).toMatchObject({ 目标用户: "住校的高一新生", 具体场景: "第一次去食堂排队" });
    expect([await box("目标用户").inputValue(), await box("具体场景").inputValue()]).toEqual(["住校的高一新生", "第一次去食堂排队"]);

    await page.reload();
    await page.locator('[data-field="目标用户"]').waitFor();
    expect([await box("目标用户").inputValue(), await box("具体场景").inputValue()]).toEqual(["住校的高一新生", "第一次去食堂排队"]);
  });

  test("a document cut off after the text was stored: the box stays stored and the page reads the workshop again", async () => {
    proxy.holdNext = fieldSave;
    const held = proxy.nextHeld();
    await box("目标用户").fill("走读生");
    await box("目标用户").blur();
    const answer = await held;
    await saveState("目标用户").filter({ hasText: "✓ 已保存" }).waitFor();
    proxy.mark("cut");
    answer.cut();

    const reread = `GET /api/workshops/${encodeURIComponent(id)}`;
    await proxy.arrived((line) => line === reread);
    expect(proxy.seen.indexOf(reread)).toBeGreaterThan(proxy.seen.indexOf("cut"));
    // Any connection notice the cut raised clears by itself once the server answers.
    await page.getByTestId("offline").waitFor({ state: "detached", timeout: 15_000 });
    expect(await box("目标用户").inputValue()).toBe("走读生");
    expect(await saveState("目标用户").textContent()).not.toContain("未保存");
    expect(stored().steps[0].fields["目标用户"]).toBe("走读生");
  });
});

describe("a browser without the answer reader", () => {
  // The page reads its answers itself where no worker can run: no Worker at all, or a worker
  // script that cannot be loaded (the requests it was given never left, so they go out again).
  const cases: { name: string; prepare: (context: Awaited<ReturnType<Browser["newContext"]>>) => Promise<unknown> }[] = [
    { name: "no Worker", prepare: (context) => context.addInitScript("delete window.Worker;") },
    { name: "its script not loading", prepare: (context) => context.route("**/answers.worker-*.js", (route) => route.abort()) },
  ];
  for (const { name, prepare } of cases) {
    test(`${name}: the workshop opens and a box is still confirmed before its document arrives`, async () => {
      const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
      await prepare(context);
      const own = await context.newPage();
      try {
        await own.goto(proxy.url);
        await own.getByTestId("workshop-title").filter({ hasText: /\S/ }).waitFor();
        await press(own, own.getByTestId("tile-0"));
        proxy.holdNext = fieldSave;
        const held = proxy.nextHeld();
        const field = own.locator('[data-field="遇到的问题"] textarea');
        await field.fill("不知道哪个窗口人少");
        await field.blur();
        const answer = await held;
        await own.locator('[data-field="遇到的问题"] [data-testid=save-state]').filter({ hasText: "✓ 已保存" }).waitFor();
        expect(await field.inputValue()).toBe("不知道哪个窗口人少");
        answer.release();
        await own.reload();
        await own.locator('[data-field="遇到的问题"]').waitFor();
        expect(await own.locator('[data-field="遇到的问题"] textarea').inputValue()).toBe("不知道哪个窗口人少");
        expect(stored().steps[0].fields["遇到的问题"]).toBe("不知道哪个窗口人少");
      } finally {
        await context.close();
      }
    });
  }
});
