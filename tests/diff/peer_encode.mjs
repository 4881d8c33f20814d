// The independent side of the differential tests: values encoded with
// @wharfkit/antelope (installed by the interop tests into tests/interop/node_modules).
//
// One JSON request per line on stdin, {"id": n, "op": "...", ...}; one JSON answer per
// line on stdout, {"id": n, "ok": true, "result": ...} or {"id": n, "ok": false, "error": "..."}.
//
//   encode          {"abi": ABI document, "cases": [{"type", "value", "action"}, ...]}
//                   -> [{"hex": "..."} or {"error": "..."}, ...], one per case, in order;
//                   a case with an action name is packed as that action's arguments
//   abi_to_binary   {"abi": ABI document} -> {"hex": binary ABI}
//   abi_from_binary {"hex": binary ABI} -> the ABI document as the peer reads it
//   versions        -> {"node", "wharfkit"}

import { createRequire } from 'node:module';

const require = createRequire(new URL('../interop/package.json', import.meta.url));
const { ABI, Action, Bytes, Serializer } = require('@wharfkit/antelope');
const wharfkitVersion = require('@wharfkit/antelope/package.json').version;

const message = (error) => String(error?.message ?? error);

function encodeCases(request) {
    // An ABI the peer cannot even build refuses every case alike.
    let abi;
    try {
        abi = ABI.from(request.abi);
    } catch (error) {
        return request.cases.map(() => ({ error: `ABI: ${message(error)}` }));
    }
    return request.cases.map(({ type, value, action }) => {
        try {
            if (action) {
                const packed = Action.from({ account: 'someone', name: action, authorization: [], data: value }, abi);
                return { hex: packed.data.hexString };
            }
            return { hex: Serializer.encode({ object: value, type, abi }).hexString };
        } catch (error) {
            return { error: message(error) };
        }
    });
}

const operations = {
    versions: () => ({ node: process.version, wharfkit: wharfkitVersion }),
    encode: encodeCases,
    abi_to_binary: (r) => ({ hex: Serializer.encode({ object: ABI.from(r.abi) }).hexString }),
    abi_from_binary: (r) => JSON.parse(JSON.stringify(Serializer.decode({ data: Bytes.from(r.hex, 'hex'), type: ABI }))),
};

function answer(line) {
    let request;
    try {
        request = JSON.parse(line);
    } catch (error) {
        return { id: null, ok: false, error: `bad request: ${message(error)}` };
    }
    try {
        const op = operations[request.op];
        if (!op) throw new Error(`unknown op ${request.op}`);
        return { id: request.id, ok: true, result: op(request) ?? null };
    } catch (error) {
        return { id: request.id, ok: false, error: message(error) };
    }
}

let pending = '';
process.stdin.setEncoding('utf8');
process.stdin.on('data', (chunk) => {
    pending += chunk;
    let end;
    while ((end = pending.indexOf('\n')) >= 0) {
        const line = pending.slice(0, end);
        pending = pending.slice(end + 1);
        if (line.trim() !== '') process.stdout.write(JSON.stringify(answer(line)) + '\n');
    }
});
process.stdin.on('end', () => process.exit(0));
