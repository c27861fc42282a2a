// Reads streams of HTTP messages as node's own parser reads them, strictly, with no leniency.
//
// Each line of the input file is "req HEX" or "res HEX"; each line of the output file tells what
// came of that stream: the parser's error, if any, and the messages, each with the offset of its
// end. The bytes go in one at a time, so that
// the end of each message is known exactly. The peer's close follows the last byte.
'use strict';

const fs = require('fs');
const { HTTPParser, methods } = require('_http_common');

function read(type, bytes) {
  const parser = new HTTPParser();
  parser.initialize(type === 'req' ? HTTPParser.REQUEST : HTTPParser.RESPONSE, {}, 0,
                    HTTPParser.kLenientNone);
  const messages = [];
  let current = null;
  let position = 0;
  // Node hands over what it has of a head at the end of each call, and the rest when it is
  // complete.
  let early = { headers: [], url: '' };
  parser[HTTPParser.kOnHeadersComplete] =
      (major, minor, headers, method, url, code, reason, upgrade, keepAlive) => {
        current = {
          method: method === undefined ? null : methods[method],
          url: early.url + (url || ''),
          code: code === undefined ? null : code,
          reason: reason === undefined ? null : reason,
          headers: early.headers.concat(headers || []),
          keepAlive,
          upgrade,
          body: [],
        };
        early = { headers: [], url: '' };
      };
  // After the head come trailer fields, which the library drops too.
  parser[HTTPParser.kOnHeaders] = (headers, url) => {
    if (current === null) {
      early.headers = early.headers.concat(headers || []);
      early.url += url || '';
    }
  };
  parser[HTTPParser.kOnBody] = (chunk) => current.body.push(Buffer.from(chunk));
  parser[HTTPParser.kOnMessageComplete] = () => {
    current.end = position;
    current.body = Buffer.concat(current.body).toString('hex');
    messages.push(current);
    current = null;
  };
  let error = null;
  for (position = 1; position <= bytes.length && error === null; ++position) {
    const result = parser.execute(bytes.subarray(position - 1, position));
    if (result instanceof Error) {
      error = result.code;
    }
  }
  if (error === null) {
    position = bytes.length;
    const result = parser.finish();
    if (result instanceof Error) {
      error = result.code;
    }
  }
  parser.close();
  return { messages, error };
}

// A message as describe() in http_rig.h gives it. Headers of one name are joined into one list,
// as the library stores them; interim answers are dropped, as the library reads past them.
function describe(type, message) {
  const items = type === 'res' ? [String(message.code), message.reason]
                               : [message.method, message.url];
  const joined = [];
  for (let i = 0; i < message.headers.length; i += 2) {
    const [name, value] = [message.headers[i], message.headers[i + 1]];
    const earlier = joined.find((header) => header.name.toLowerCase() === name.toLowerCase());
    if (earlier) {
      earlier.value += ', ' + value;
    } else {
      joined.push({ name, value });
    }
  }
  for (const header of joined) {
    items.push(`{${header.name}: ${header.value}}`);
  }
  if (message.body !== '') {
    items.push(`<${Buffer.from(message.body, 'hex').toString('latin1')}>`);
  }
  if (!message.keepAlive) {
    items.push('(closes)');
  }
  return items.join(' ');
}

function isInterim(type, message) {
  return type === 'res' && message.code >= 100 && message.code < 200 && message.code !== 101;
}

// "ERROR UPGRADE COUNT" and then "END HEX" for each message, HEX being its description.
// An exception in a callback can end node with status 0, so success is said at the end only.
process.exitCode = 1;
const [input, output] = process.argv.slice(2);
const results = fs.readFileSync(input, 'latin1').split('\n').filter((line) => line !== '').map(
    (line) => {
      const [type, hex] = line.split(' ');
      const { messages, error } = read(type, Buffer.from(hex, 'hex'));
      const upgrade = messages.some((message) => message.upgrade || message.code === 101);
      const finals = messages.filter((message) => !isInterim(type, message));
      const fields = [error || '-', upgrade ? 1 : 0, finals.length];
      for (const message of finals) {
        fields.push(message.end, 'x' + Buffer.from(describe(type, message), 'latin1').toString('hex'));
      }
      return fields.join(' ');
    });
fs.writeFileSync(output, results.join('\n') + '\n');
process.exitCode = 0;
