#!/usr/bin/env python3
"""PDF export benchmark (run by hand, not a test).

Exports the same card twice per round, side by side in one run:

  tool    velk-pdf run directly on the card's HTML file, with the same
          arguments the server passes (base URL, format)
  route   POST /api/export/pdf with the same HTML to a velk-server that runs
          that velk-pdf (VELK_PDF_BIN), copy to the output folder included

The two kinds alternate within each round, so both see the same machine
load. It prints the median and spread of each and the route's median as a
multiple of the tool's; the route should stay within 15 % of the tool.

velk-pdf needs a display; without a desktop session run it as

  xvfb-run -a bench/pdf_export.py [--server build/server/velk-server]
      [--tool build/tools/pdf/velk-pdf] [--runs 9]
"""
import argparse
import http.client
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

CARD = """<!DOCTYPE html>
<html lang="zh-CN"><head><meta charset="utf-8"><title>同理心地图</title>
<style>
  body { font-family: "Noto Sans CJK SC", sans-serif; margin: 0; padding: 32px; background: #fff; }
  .card { border: 2px solid #2f6fde; border-radius: 16px; padding: 24px; }
  h1 { font-size: 28px; margin: 0 0 16px; }
  .grid { display: grid; grid-template-columns: 1fr 1fr; gap: 16px; }
  .cell { background: #f2f6ff; border-radius: 12px; padding: 16px; min-height: 140px; }
  h2 { font-size: 18px; margin: 0 0 8px; color: #2f6fde; }
  li { margin: 4px 0; }
</style></head>
<body><div class="card">
  <h1>同理心地图 · 工作坊、用户、小组</h1>
  <div class="grid">
    <div class="cell"><h2>说</h2><ul><li>“排队太久了”</li><li>“希望能提前知道进度”</li></ul></div>
    <div class="cell"><h2>想</h2><ul><li>担心错过自己的号</li><li>不想一直盯着屏幕</li></ul></div>
    <div class="cell"><h2>做</h2><ul><li>反复刷新页面</li><li>向工作人员询问</li></ul></div>
    <div class="cell"><h2>感受</h2><ul><li>焦虑</li><li>被忽视</li></ul></div>
  </div>
</div></body></html>
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_ready(port, deadline):
    while time.monotonic() < deadline:
        try:
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=2)
            conn.request("GET", "/api/health")
            if conn.getresponse().status == 200:
                return
        except OSError:
            time.sleep(0.05)
    raise SystemExit("velk-server did not come up")


def run_tool(tool, folder, port, env):
    html = os.path.join(folder, "card.html")
    out = os.path.join(folder, "card.pdf")
    with open(html, "w", encoding="utf-8") as f:
        f.write(CARD)
    started = time.perf_counter()
    done = subprocess.run([tool, "--in", html, "--out", out, "--base-url", f"http://127.0.0.1:{port}/",
                           "--format", "a4-landscape"], env=env, capture_output=True)
    seconds = time.perf_counter() - started
    if done.returncode != 0:
        raise SystemExit(f"velk-pdf failed: {done.stderr.decode(errors='replace')}")
    with open(out, "rb") as f:
        if not f.read(5) == b"%PDF-":
            raise SystemExit("velk-pdf wrote no PDF")
    return seconds


def run_route(port):
    body = json.dumps({"html": CARD, "filename": "同理心地图", "workshopId": "ws-bench",
                       "format": "a4-landscape"}).encode()
    started = time.perf_counter()
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
    conn.request("POST", "/api/export/pdf", body, {"Content-Type": "application/json"})
    reply = conn.getresponse()
    data = reply.read()
    seconds = time.perf_counter() - started
    if reply.status != 200 or not data.startswith(b"%PDF-"):
        raise SystemExit(f"route failed: {reply.status} {data[:300]!r}")
    return seconds


def describe(name, samples):
    return (f"{name:6} median {statistics.median(samples) * 1000:8.1f} ms   "
            f"min {min(samples) * 1000:8.1f}   max {max(samples) * 1000:8.1f}   (n={len(samples)})")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.dirname(here)
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--server", default=os.path.join(root, "build/server/velk-server"))
    parser.add_argument("--tool", default=os.path.join(root, "build/tools/pdf/velk-pdf"))
    parser.add_argument("--runs", type=int, default=9)
    args = parser.parse_args()
    if not os.environ.get("DISPLAY") and not os.environ.get("WAYLAND_DISPLAY"):
        raise SystemExit("no display: run under xvfb-run -a")

    work = tempfile.mkdtemp(prefix="velk-pdf-bench-")
    try:
        env = dict(os.environ)
        for name in ("temp", "runtime", "tool-run", "data", "output"):
            os.makedirs(os.path.join(work, name))
        env.update(TMPDIR=os.path.join(work, "temp"), XDG_RUNTIME_DIR=os.path.join(work, "runtime"))
        port = free_port()
        server_env = dict(env, VELK_PORT=str(port), VELK_PDF_BIN=os.path.abspath(args.tool),
                          VELK_DATA_DIR=os.path.join(work, "data"), VELK_OUTPUT_DIR=os.path.join(work, "output"))
        server = subprocess.Popen([args.server], cwd=work, env=server_env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            wait_ready(port, time.monotonic() + 20)
            tool_folder = os.path.join(work, "tool-run")
            # One of each first: fonts and the engine's files are then cached for both.
            run_tool(args.tool, tool_folder, port, env)
            run_route(port)
            tool, route = [], []
            for i in range(args.runs):
                # Which goes first alternates, so neither always runs on a warmer machine.
                if i % 2 == 0:
                    tool.append(run_tool(args.tool, tool_folder, port, env))
                    route.append(run_route(port))
                else:
                    route.append(run_route(port))
                    tool.append(run_tool(args.tool, tool_folder, port, env))
        finally:
            server.terminate()
            server.wait(timeout=20)
        print(describe("tool", tool))
        print(describe("route", route))
        ratio = statistics.median(route) / statistics.median(tool)
        verdict = "within" if ratio <= 1.15 else "NOT within"
        print(f"route / tool = {ratio:.3f} ({verdict} 15 %)")
        leftovers = os.listdir(os.path.join(work, "temp"))
        if leftovers:
            print(f"temporary files left: {leftovers}")
        return 0 if ratio <= 1.15 and not leftovers else 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
