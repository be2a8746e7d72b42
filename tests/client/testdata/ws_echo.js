// An independent websocket peer for the client's frame layer: the `ws`
// package's server on loopback. It prints its port, echoes every message,
// answers "fragments" with one text in three frames and a ping between
// them, "pongs?" with the number of pongs it got, and ends after the first
// connection closes, printing the close code.
const { WebSocketServer } = require('ws');

const wss = new WebSocketServer({ host: '127.0.0.1', port: 0, maxPayload: 16 << 20 });
wss.on('listening', () => process.stdout.write(wss.address().port + '\n'));
wss.on('connection', (ws) => {
  let pongs = 0;
  ws.on('pong', () => { pongs += 1; });
  ws.on('message', (data, isBinary) => {
    const text = isBinary ? null : data.toString();
    if (text === 'fragments') {
      ws.send('one-', { fin: false });
      ws.ping('between');
      ws.send('two-', { fin: false });
      ws.send('three', { fin: true });
    } else if (text === 'pongs?') {
      ws.send('pongs=' + pongs);
    } else {
      ws.send(data, { binary: isBinary });
    }
  });
  ws.on('close', (code) => {
    process.stdout.write('closed ' + code + '\n');
    wss.close();
  });
});
setTimeout(() => process.exit(3), 60000).unref();
