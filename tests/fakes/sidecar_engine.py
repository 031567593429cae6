#!/usr/bin/env python3
"""A stand-in for the image engine and the voice engine in tests. Copied to
image-engine/sd15_lcm_server.py or voice/minicpm_o_server.py under a test's
resource root, it is started by the server as `<interpreter> <script> --host H
--port N` and answers GET /health, POST /api/generate and POST /api/duplex.

It is steered through files in the folder the script lies in:
  launch-<pid>.json   written at start: argv, the interpreter as started,
                      PYTHONUNBUFFERED, where the standard streams point, cwd
  delay-<port>        milliseconds to wait before listening on <port>
  <name>.reply        the body to answer on <name> (health, generate, duplex)
  <name>.status       the status to answer with (default 200)
  <name>.mode         "close": drop the connection without answering;
                      "wait": answer only once <name>.release exists
  <name>-<n>.json     written for each request: the path and the body as sent,
                      n counting from 1 per name
It ends by itself after a few minutes so a failed test leaves nothing behind.
"""
import http.server
import json
import os
import sys
import threading
import time

LIFETIME_SECONDS = 240
FOLDER = os.path.dirname(os.path.abspath(__file__))
NAMES = {'/health': 'health', '/api/generate': 'generate', '/api/duplex': 'duplex'}
DEFAULT_REPLIES = {
    'health': '{}',
    'generate': '{"image_base64":"iVBORw0KGgo=","mime_type":"image/png","elapsed_ms":1200,"model":"fake-sd"}',
    'duplex': '{"transcript":"我们想做食堂排队提醒","replyText":"很好，请把它写在便利贴上。",'
              '"replyAudioBase64":"UklGRg==","mimeType":"audio/wav","model":"fake-minicpm"}',
}

counter_lock = threading.Lock()
counters = {}


def write_atomically(path, text):
    temporary = path + '.tmp'
    with open(temporary, 'w') as f:
        f.write(text)
    os.rename(temporary, path)


def read_control(name, default=None):
    path = os.path.join(FOLDER, name)
    if not os.path.exists(path):
        return default
    with open(path) as f:
        return f.read()


def stream_target(fd):
    try:
        return os.readlink('/proc/self/fd/%d' % fd)
    except OSError:
        return None


def started_as():
    with open('/proc/self/cmdline', 'rb') as f:
        return f.read().split(b'\0')[0].decode()


def record_request(name, path, body):
    with counter_lock:
        counters[name] = counters.get(name, 0) + 1
        number = counters[name]
    write_atomically(os.path.join(FOLDER, '%s-%d.json' % (name, number)),
                     json.dumps({'path': path, 'body': body}))


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def answer(self, method):
        name = NAMES.get(self.path)
        length = int(self.headers.get('Content-Length') or 0)
        body = self.rfile.read(length).decode() if length else ''
        expected = 'GET' if name == 'health' else 'POST'
        if name is None or method != expected:
            self.send_error(404)
            return
        record_request(name, self.path, body)
        mode = (read_control(name + '.mode', '') or '').strip()
        if mode == 'close':
            self.close_connection = True
            try:
                self.connection.shutdown(2)
            except OSError:
                pass
            return
        if mode == 'wait':
            while not os.path.exists(os.path.join(FOLDER, name + '.release')):
                time.sleep(0.02)
        reply = read_control(name + '.reply', DEFAULT_REPLIES[name]).encode()
        status = int((read_control(name + '.status', '200') or '200').strip())
        self.send_response(status)
        self.send_header('Content-Type', 'application/json')
        self.send_header('Content-Length', str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def do_GET(self):
        self.answer('GET')

    def do_POST(self):
        self.answer('POST')

    def log_message(self, *args):
        pass


def main():
    args = sys.argv[1:]
    host = args[args.index('--host') + 1]
    port = int(args[args.index('--port') + 1])
    record = {
        'argv': sys.argv,
        'interpreter': started_as(),
        'PYTHONUNBUFFERED': os.environ.get('PYTHONUNBUFFERED'),
        'streams': [stream_target(fd) for fd in range(3)],
        'cwd': os.getcwd(),
        'pid': os.getpid(),
    }
    write_atomically(os.path.join(FOLDER, 'launch-%d.json' % os.getpid()), json.dumps(record))
    delay = read_control('delay-%d' % port)
    if delay:
        time.sleep(int(delay.strip()) / 1000.0)
    server = http.server.ThreadingHTTPServer((host, port), Handler)
    server.daemon_threads = True
    threading.Timer(LIFETIME_SECONDS, server.shutdown).start()
    server.serve_forever()
    return 0


if __name__ == '__main__':
    sys.exit(main())
