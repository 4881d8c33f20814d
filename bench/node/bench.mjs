// The benchmark workloads through @wharfkit/antelope, with the same inputs as the other
// libraries. node bench.mjs INPUTS.json OUT.json [--quick]
import {createHash} from 'node:crypto'
import {readFileSync, writeFileSync} from 'node:fs'
import {createRequire} from 'node:module'

import {ABI, Asset, Checksum256, Name, PrivateKey, Serializer, Transaction} from '@wharfkit/antelope'

const [inputsPath, outPath] = process.argv.slice(2)
const quick = process.argv.includes('--quick')
const inp = JSON.parse(readFileSync(inputsPath, 'utf8'))

// The same loop as the Python harness: a warm-up that also sizes the samples, then the
// best of several samples.
const SAMPLE_TIME = quick ? 0.05 : 0.1
const SAMPLES = quick ? 3 : 12
const WARM_UP = quick ? 0.1 : 0.5 // longer than Python's: the JIT needs it
const BUDGET = 3 // seconds of sampling for slow operations, once they have three samples
const now = () => Number(process.hrtime.bigint()) / 1e9

function measure(batch, opsPerBatch) {
    let calls = 0
    const start = now()
    let elapsed
    for (;;) {
        batch()
        calls++
        elapsed = now() - start
        if (elapsed >= WARM_UP) break
    }
    const perSample = Math.max(1, Math.round((calls * SAMPLE_TIME) / elapsed))
    let best = Infinity
    const begin = now()
    for (let s = 0; s < SAMPLES; s++) {
        if (s >= 3 && now() - begin > BUDGET) break
        const t0 = now()
        for (let i = 0; i < perSample; i++) batch()
        best = Math.min(best, (now() - t0) / perSample)
    }
    const secondsPerOp = best / opsPerBatch
    return {ops_per_sec: 1 / secondsPerOp, seconds_per_op: secondsPerOp}
}

const root = new URL('../../', import.meta.url).pathname
const tokenAbi = ABI.from(JSON.parse(readFileSync(root + 'core/abi/eosio.token.abi.json', 'utf8')))
const systemText = readFileSync(inp.abi_file, 'utf8')
const systemAbi = ABI.from(JSON.parse(systemText))
const hex = (bytes) => Buffer.from(bytes.array).toString('hex')

const results = {}
const checks = {}
let sink

results.name = measure(() => {
    for (const t of inp.names) sink = Name.from(t).toString()
}, inp.names.length)
results.name.how = 'Name.from(text).toString()'

results.asset = measure(() => {
    for (const t of inp.assets) sink = Asset.from(t).toString()
}, inp.assets.length)
results.asset.how = 'Asset.from(text).toString()'

const transfer = inp.transfer
results.pack_transfer = measure(() => {
    sink = Serializer.encode({object: transfer, abi: tokenAbi, type: 'transfer'}).array
}, 1)
results.pack_transfer.how = "Serializer.encode({object, abi, type: 'transfer'})"
const packed = Serializer.encode({object: transfer, abi: tokenAbi, type: 'transfer'})
checks.transfer_hex = hex(packed)

// Plain data, as the Python libraries return: decode, then objectify.
const decodePlain = (data, abi, type) => Serializer.objectify(Serializer.decode({data, abi, type}))
results.decode_transfer = measure(() => {
    sink = decodePlain(packed, tokenAbi, 'transfer')
}, 1)
results.decode_transfer.how = 'Serializer.objectify(Serializer.decode({data, abi, type}))'

const vote = Serializer.encode({object: inp.voteproducer, abi: systemAbi, type: 'voteproducer'})
checks.voteproducer_hex = hex(vote)
results.decode_voteproducer = measure(() => {
    sink = decodePlain(vote, systemAbi, 'voteproducer')
}, 1)
results.decode_voteproducer.how = results.decode_transfer.how

const many = Serializer.encode({object: inp.transfers, abi: tokenAbi, type: 'transfer[]'})
checks.transfers_sha256 = createHash('sha256').update(many.array).digest('hex')
const back = decodePlain(many, tokenAbi, 'transfer[]')
if (JSON.stringify(back) !== JSON.stringify(inp.transfers)) throw new Error('transfer[] did not round-trip')
results.decode_transfers = measure(() => {
    sink = decodePlain(many, tokenAbi, 'transfer[]')
}, 1)
results.decode_transfers.how = "Serializer.objectify(Serializer.decode({data, abi, type: 'transfer[]'}))"

results.abi_load = measure(() => {
    const abi = ABI.from(JSON.parse(systemText))
    sink = abi.resolveAll()
}, 1)
results.abi_load.how = 'ABI.from(JSON.parse(text)).resolveAll()'

const key = PrivateKey.from(inp.private_key)
const digests = inp.digests.map((d) => Checksum256.from(d))
results.sign_digest = measure(() => {
    for (const d of digests) sink = key.signDigest(d)
}, digests.length)
results.sign_digest.how = 'PrivateKey.signDigest(Checksum256)'

const chainId = Checksum256.from(inp.chain_id)
const auth = [{actor: 'alice', permission: 'active'}]
const transfers = inp.tx_memos.map((memo) => ({...transfer, memo}))
const buildTx = (data) =>
    Transaction.from(
        {
            ...inp.tx_header,
            max_net_usage_words: 0,
            max_cpu_usage_ms: 0,
            delay_sec: 0,
            context_free_actions: [],
            actions: [{account: 'eosio.token', name: 'transfer', authorization: auth, data}],
            transaction_extensions: [],
        },
        tokenAbi
    )
checks.tx_hex = hex(Serializer.encode({object: buildTx(transfers[0])}))
results.sign_transaction = measure(() => {
    for (const data of transfers) {
        const tx = buildTx(data)
        sink = Serializer.encode({object: tx})
        sink = key.signDigest(tx.signingDigest(chainId))
    }
}, transfers.length)
results.sign_transaction.how = 'Transaction.from(plain, abi) + Serializer.encode + signingDigest + signDigest'

const require = createRequire(import.meta.url)
const version = require('@wharfkit/antelope/package.json').version
writeFileSync(
    outPath,
    JSON.stringify({library: '@wharfkit/antelope', version, node: process.version, results, checks}, null, 1)
)
