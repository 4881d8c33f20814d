// An independent peer for tovi's interop tests, built on @wharfkit/antelope.
//
// It reads one JSON request per line on stdin, {"id": n, "op": "...", ...}, and writes one
// JSON answer per line on stdout, {"id": n, "ok": true, "result": ...} or
// {"id": n, "ok": false, "error": "..."}. It can also serve a minimal node API over HTTP on
// 127.0.0.1 (op "serve"): GET /v1/chain/get_info answers with a chain state set through
// op "set_info", and POST /v1/chain/push_transaction checks what it receives and keeps it
// for op "pushes". tovi blocks its caller while it waits for a node, so that server has to
// live in another process: this one.
//
// Usage: node peer.mjs [ABI_DIR]   (ABI_DIR defaults to ../../core/abi from this file)

import { createServer } from 'node:http';
import { readFileSync, readdirSync } from 'node:fs';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { join } from 'node:path';
import {
    ABI,
    Action,
    Bytes,
    Checksum256,
    KeyType,
    PackedTransaction,
    PrivateKey,
    PublicKey,
    Serializer,
    Signature,
    SignedTransaction,
    Transaction,
} from '@wharfkit/antelope';

const abiDir = process.argv[2] ?? fileURLToPath(new URL('../../core/abi/', import.meta.url));

// Contract ABIs by account, from the files "<account>.abi.json".
const contracts = new Map();
for (const file of readdirSync(abiDir)) {
    const match = file.match(/^(.+)\.abi\.json$/);
    if (match && match[1] !== 'transaction') {
        contracts.set(match[1], ABI.from(JSON.parse(readFileSync(join(abiDir, file), 'utf8'))));
    }
}

const hex = (bytes) => Bytes.from(bytes).hexString;
const plain = (value) => Serializer.objectify(value);
const encode = (object, extra = {}) => Serializer.encode({ object, ...extra }).hexString;

function abiFor(request) {
    if (request.abi !== undefined) return ABI.from(request.abi);
    const abi = contracts.get(request.contract);
    if (!abi) throw new Error(`no ABI for contract ${request.contract}`);
    return abi;
}

function decodeAction(action) {
    const out = {
        account: String(action.account),
        name: String(action.name),
        authorization: action.authorization.map((level) => ({
            actor: String(level.actor),
            permission: String(level.permission),
        })),
        hex: action.data.hexString,
    };
    const abi = contracts.get(out.account);
    const type = abi?.getActionType(out.name);
    if (type) {
        const decoded = Serializer.decode({ data: action.data, type, abi });
        out.data = plain(decoded);
        // Re-encoding proves the decoder consumed exactly the arguments' bytes.
        out.reencoded = Serializer.encode({ object: decoded, type, abi }).hexString;
    }
    return out;
}

function describeTransaction(tx) {
    return {
        expiration: tx.expiration.toString(),
        expiration_seconds: tx.expiration.value.toNumber(),
        ref_block_num: tx.ref_block_num.toNumber(),
        ref_block_prefix: tx.ref_block_prefix.toNumber(),
        max_net_usage_words: tx.max_net_usage_words.toNumber(),
        max_cpu_usage_ms: tx.max_cpu_usage_ms.toNumber(),
        delay_sec: tx.delay_sec.toNumber(),
        context_free_actions: tx.context_free_actions.map(decodeAction),
        actions: tx.actions.map(decodeAction),
        transaction_extensions: tx.transaction_extensions.map((ext) => [ext.type.toNumber(), ext.data.hexString]),
        id: tx.id.hexString,
        repacked: encode(tx),
    };
}

function decodeTransaction(packed) {
    return Serializer.decode({ data: Bytes.from(packed, 'hex'), type: Transaction });
}

function digestOf(chainId, packed) {
    return decodeTransaction(packed).signingDigest(Checksum256.from(chainId)).hexString;
}

function checkSignature(digest, signatureText, publicKeyText) {
    const signature = Signature.from(signatureText);
    const recovered = signature.recoverDigest(Checksum256.from(digest));
    const out = {
        text: signature.toString(),
        bytes: encode(signature),
        recovered: recovered.toString(),
        recovered_legacy: signature.type === KeyType.K1 ? recovered.toLegacyString() : null,
    };
    if (publicKeyText !== undefined) {
        out.valid = signature.verifyDigest(Checksum256.from(digest), PublicKey.from(publicKeyText));
    }
    return out;
}

function describeKey(kind, text) {
    if (kind === 'public') {
        const key = PublicKey.from(text);
        return {
            type: String(key.type),
            text: key.toString(),
            legacy: key.type === KeyType.K1 ? key.toLegacyString() : null,
            bytes: encode(key),
        };
    }
    if (kind === 'private') {
        const key = PrivateKey.from(text);
        return {
            type: String(key.type),
            text: key.toString(),
            wif: key.type === KeyType.K1 ? key.toWif() : null,
            bytes: hex([KeyType.indexFor(key.type), ...key.data.array]),
            public: key.toPublic().toString(),
        };
    }
    if (kind === 'signature') {
        const signature = Signature.from(text);
        return { type: String(signature.type), text: signature.toString(), bytes: encode(signature) };
    }
    throw new Error(`unknown kind ${kind}`);
}

function generateKey(type) {
    const key = PrivateKey.generate(type);
    const pub = key.toPublic();
    return {
        type,
        private: key.toString(),
        wif: type === 'K1' ? key.toWif() : null,
        private_bytes: hex([KeyType.indexFor(key.type), ...key.data.array]),
        public: pub.toString(),
        legacy: type === 'K1' ? pub.toLegacyString() : null,
        public_bytes: encode(pub),
    };
}

// ---- the node stand-in

let chainInfo = null;
const pushes = [];

function checkPush(body) {
    const record = { keys: Object.keys(body), body };
    const packed = body.packed_trx;
    const tx = decodeTransaction(packed);
    record.transaction = describeTransaction(tx);
    const digest = digestOf(chainInfo.chain_id, packed);
    record.digest = digest;
    record.signatures = (body.signatures ?? []).map((text) => checkSignature(digest, text));
    return record;
}

function serve() {
    return new Promise((resolve) => {
        const server = createServer((req, res) => {
            const chunks = [];
            req.on('data', (chunk) => chunks.push(chunk));
            req.on('end', () => {
                let status = 200;
                let answer;
                try {
                    if (req.url === '/v1/chain/get_info') {
                        answer = chainInfo;
                    } else if (req.url === '/v1/chain/push_transaction') {
                        const record = checkPush(JSON.parse(Buffer.concat(chunks).toString('utf8')));
                        pushes.push(record);
                        status = 202;
                        answer = {
                            transaction_id: record.transaction.id,
                            processed: {
                                id: record.transaction.id,
                                action_traces: record.transaction.actions.map(() => ({ console: '', inline_traces: [] })),
                            },
                        };
                    } else {
                        status = 404;
                        answer = { code: 404, message: 'Not Found', error: { what: 'unknown path', details: [] } };
                    }
                } catch (error) {
                    pushes.push({ error: String(error?.message ?? error) });
                    status = 500;
                    answer = {
                        code: 500,
                        message: 'Internal Service Error',
                        error: { what: String(error?.message ?? error), details: [{ message: String(error) }] },
                    };
                }
                const text = JSON.stringify(answer);
                res.writeHead(status, { 'content-type': 'application/json', 'content-length': Buffer.byteLength(text) });
                res.end(text);
            });
        });
        server.listen(0, '127.0.0.1', () => resolve(`http://127.0.0.1:${server.address().port}`));
    });
}

// ---- requests

const operations = {
    versions: () => ({ node: process.version, contracts: [...contracts.keys()].sort() }),
    // A packed transaction (hex) decoded to its fields, with action data decoded by the
    // contract ABIs that the peer knows.
    decode_tx: (r) => describeTransaction(decodeTransaction(r.packed)),
    // The digest that signatures over a packed transaction cover on the given chain.
    digest: (r) => ({ digest: digestOf(r.chain_id, r.packed) }),
    // Checks a signature over a digest: its canonical text and bytes, the recovered key and,
    // when a public key is given, whether it verifies against that key.
    verify: (r) => checkSignature(r.digest, r.signature, r.public_key),
    // A key or signature text parsed and written back in the peer's forms.
    parse: (r) => describeKey(r.kind, r.text),
    // Fresh random keys with their texts and bytes.
    keygen: (r) => Array.from({ length: r.count ?? 1 }, () => generateKey(r.type ?? 'K1')),
    // A WebAuthn public key or signature made from its payload (the bytes after the key
    // type: a key's point, user-presence byte and relying-party id; a signature's compact
    // signature, authenticator data and client JSON): its text and bytes.
    webauthn: (r) => {
        const data = Bytes.from(r.payload, 'hex');
        const value = r.kind === 'public' ? new PublicKey(KeyType.WA, data) : new Signature(KeyType.WA, data);
        return { text: value.toString(), bytes: encode(value) };
    },
    // A node's packed form read: the transaction's ID, the chain's binary form of the
    // signed transaction and the packed form written back.
    read_signed: (r) => {
        const signed = PackedTransaction.from(r.packed).getSignedTransaction();
        return {
            id: String(signed.id),
            bytes: encode(signed),
            packed: plain(PackedTransaction.fromSigned(signed, 0)),
            signatures: signed.signatures.map(String),
        };
    },
    // A packed transaction signed by the peer with each key, in order, on a chain.
    sign_tx: (r) => {
        const tx = decodeTransaction(r.packed);
        const digest = tx.signingDigest(Checksum256.from(r.chain_id));
        const signatures = r.keys.map((k) => PrivateKey.from(k).signDigest(digest));
        const signed = SignedTransaction.from({ ...tx, signatures, context_free_data: [] });
        return { bytes: encode(signed), packed: plain(PackedTransaction.fromSigned(signed, 0)), id: String(signed.id) };
    },
    // A signature over a digest, made by the peer.
    sign: (r) => {
        const signature = PrivateKey.from(r.private).signDigest(Checksum256.from(r.digest));
        return { text: signature.toString(), bytes: encode(signature) };
    },
    // A value encoded with an ABI: a contract's (r.contract) or one given inline (r.abi).
    encode: (r) => ({ hex: Serializer.encode({ object: r.value, type: r.type, abi: abiFor(r) }).hexString }),
    decode: (r) => ({ value: plain(Serializer.decode({ data: r.hex, type: r.type, abi: abiFor(r) })) }),
    // An action's arguments packed as the peer packs them with an inline ABI (r.abi): as
    // the type its actions table declares for the action.
    encode_action: (r) => ({
        hex: Action.from({ account: r.account, name: r.name, authorization: [], data: r.value }, ABI.from(r.abi)).data
            .hexString,
    }),
    // An ABI document (JSON) in its binary form, and a binary form read back as JSON.
    encode_abi: (r) => ({ hex: encode(ABI.from(r.abi)) }),
    decode_abi: (r) => ({ abi: JSON.parse(JSON.stringify(Serializer.decode({ data: r.hex, type: ABI }))) }),
    // A transaction built by the peer from JSON whose action data are plain values, packed
    // with the contract ABIs: its packed form and its JSON form with the data as hex.
    make_tx: (r) => {
        const abis = [...contracts].map(([contract, abi]) => ({ contract, abi }));
        const tx = Transaction.from(r.tx, abis);
        const json = plain(tx);
        return { packed: encode(tx), json, id: tx.id.hexString };
    },
    serve: async () => ({ url: await serve() }),
    set_info: (r) => {
        chainInfo = r.info;
        return null;
    },
    pushes: () => pushes.splice(0, pushes.length),
};

async function answer(line) {
    let request;
    try {
        request = JSON.parse(line);
    } catch (error) {
        return { id: null, ok: false, error: `bad request: ${error.message}` };
    }
    try {
        const op = operations[request.op];
        if (!op) throw new Error(`unknown op ${request.op}`);
        return { id: request.id, ok: true, result: (await op(request)) ?? null };
    } catch (error) {
        return { id: request.id, ok: false, error: String(error?.message ?? error) };
    }
}

const lines = createInterface({ input: process.stdin, crlfDelay: Infinity });
lines.on('line', async (line) => {
    if (line.trim() === '') return;
    process.stdout.write(JSON.stringify(await answer(line)) + '\n');
});
lines.on('close', () => process.exit(0));
