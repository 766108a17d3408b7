#!/usr/bin/python3
"""Writes a tiny llama-architecture GGUF model for tests and for trying the app out.

Random weights from a fixed seed, two layers, a head size of 32 (the app's q8_0
caches need 32 or more), the real sentencepiece vocabulary of the llama.cpp
source tree, and a ChatML chat template. It answers nonsense, fast.

A lone byte token of 0x80 or above is not valid UTF-8 on its own, and the
engine ends a stream with an error when it picks one. The weights keep such
tokens (and <unk>, <s>) out of every reply: one dimension of the residual
stream holds a constant that no layer writes to, so after the final norm it is
always positive, and the output rows of those tokens point against it. With
--favour-bytes they point along it instead, so every reply is made of
continuation bytes (for the test of a stream that ends in an error).

    tiny_model.py --source LLAMA_CPP_TREE [--favour-bytes] OUT.gguf

Runs with Debian's /usr/bin/python3 and python3-numpy; gguf-py comes from the
source tree.
"""

import argparse
import os
import sys

N_EMBD = 64
N_HEAD = 2  # head size 32
N_LAYER = 2
N_FF = 128
N_CTX_TRAIN = 8192
SEED = 20261215
VOCAB = "ggml-vocab-llama-spm.gguf"

CHATML = (
    "{% for message in messages %}"
    "{{ '<|im_start|>' + message['role'] + '\\n' + message['content'] + '<|im_end|>' + '\\n' }}"
    "{% endfor %}"
    "{% if add_generation_prompt %}{{ '<|im_start|>assistant\\n' }}{% endif %}"
)


def main() -> int:
    parser = argparse.ArgumentParser(description="Write a tiny llama GGUF model.")
    parser.add_argument("--source", required=True, help="the llama.cpp source tree (gguf-py, models/)")
    parser.add_argument("--favour-bytes", action="store_true", help="reply with lone continuation bytes only")
    parser.add_argument("out", help="the model file to write")
    args = parser.parse_args()

    sys.path.insert(0, os.path.join(args.source, "gguf-py"))
    import numpy as np
    import gguf

    vocab = gguf.GGUFReader(os.path.join(args.source, "models", VOCAB))

    def field(name):
        return vocab.fields[name].contents()

    tokens = field("tokenizer.ggml.tokens")
    n_vocab = len(tokens)
    rng = np.random.default_rng(SEED)

    def rand(*shape, scale=0.02):
        return (rng.standard_normal(shape) * scale).astype(np.float32)

    # Token rows that must never (or, favouring bytes, always) come out.
    lone_bytes = [i for i, t in enumerate(tokens) if t.startswith("<0x") and int(t[3:5], 16) >= 0x80]
    continuation = [i for i, t in enumerate(tokens) if t.startswith("<0x") and 0x80 <= int(t[3:5], 16) <= 0xBF]
    unk = field("tokenizer.ggml.unknown_token_id")
    bos = field("tokenizer.ggml.bos_token_id")
    if len(lone_bytes) != 128:
        raise SystemExit(f"{VOCAB}: expected 128 byte tokens from <0x80>, found {len(lone_bytes)}")

    # Dimension 0 of every embedding is 1; the others are small.
    token_embd = rand(n_vocab, N_EMBD)
    token_embd[:, 0] = 1.0
    output = rand(n_vocab, N_EMBD, scale=0.5)
    output[:, 0] = 0.0
    if args.favour_bytes:
        output[continuation, 0] = 4.0
    else:
        output[lone_bytes + [unk, bos], 0] = -4.0

    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    w = gguf.GGUFWriter(args.out, "llama")
    w.add_name("tovrin-tiny")
    w.add_context_length(N_CTX_TRAIN)
    w.add_embedding_length(N_EMBD)
    w.add_block_count(N_LAYER)
    w.add_feed_forward_length(N_FF)
    w.add_head_count(N_HEAD)
    w.add_head_count_kv(N_HEAD)
    w.add_rope_dimension_count(N_EMBD // N_HEAD)
    w.add_layer_norm_rms_eps(1e-5)
    w.add_vocab_size(n_vocab)
    w.add_file_type(gguf.LlamaFileType.MOSTLY_Q8_0)

    w.add_tokenizer_model(field("tokenizer.ggml.model"))
    w.add_tokenizer_pre(field("tokenizer.ggml.pre"))
    w.add_token_list(tokens)
    w.add_token_scores(field("tokenizer.ggml.scores"))
    w.add_token_types(field("tokenizer.ggml.token_type"))
    w.add_bos_token_id(bos)
    w.add_eos_token_id(field("tokenizer.ggml.eos_token_id"))
    w.add_unk_token_id(unk)
    w.add_add_bos_token(field("tokenizer.ggml.add_bos_token"))
    w.add_add_eos_token(field("tokenizer.ggml.add_eos_token"))
    w.add_chat_template(CHATML)

    q8 = gguf.GGMLQuantizationType.Q8_0

    def add(name, data, quantized=False):
        if quantized:
            w.add_tensor(name, gguf.quants.quantize(data, q8), raw_dtype=q8)
        else:
            w.add_tensor(name, data)

    add("token_embd.weight", token_embd, quantized=True)
    for layer in range(N_LAYER):
        p = f"blk.{layer}."
        add(p + "attn_norm.weight", np.ones(N_EMBD, dtype=np.float32))
        add(p + "attn_q.weight", rand(N_EMBD, N_EMBD))
        add(p + "attn_k.weight", rand(N_EMBD, N_EMBD))
        add(p + "attn_v.weight", rand(N_EMBD, N_EMBD))
        # Neither the attention nor the feed-forward part writes to dimension 0.
        attn_out = rand(N_EMBD, N_EMBD)
        attn_out[0, :] = 0.0
        add(p + "attn_output.weight", attn_out)
        add(p + "ffn_norm.weight", np.ones(N_EMBD, dtype=np.float32))
        add(p + "ffn_gate.weight", rand(N_FF, N_EMBD))
        add(p + "ffn_up.weight", rand(N_FF, N_EMBD))
        down = rand(N_EMBD, N_FF)
        down[0, :] = 0.0
        add(p + "ffn_down.weight", down)
    add("output_norm.weight", np.ones(N_EMBD, dtype=np.float32))
    add("output.weight", output, quantized=True)

    w.write_header_to_file()
    w.write_kv_data_to_file()
    w.write_tensors_to_file()
    w.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
