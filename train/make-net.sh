#!/usr/bin/env bash
# Makes a network from nothing in three steps, each skipped once it has
# finished (a killed run goes on with the step it was in):
#   1. self-play data searched with the hand-crafted evaluation or a given
#      net (resumable);
#   2. a copy of the hand-crafted static score, on the games' positions and
#      random walks from them (cheap labels, many of them);
#   3. that copy fine-tuned on the games' search scores and results, with
#      two random walks a position still scored by the static score, so it
#      does not forget the copy.
# Usage: train/make-net.sh [--dir DIR] [--positions N] [--seed N] [--threads N]
#          [--resume NET]   (skip step 2 and fine-tune NET, e.g. an earlier candidate)
#          [--data FILE]    (earlier games, used beside the new ones in step 3; repeatable)
#          [--walks K]      (walks a position in step 3; default 2)
#          [--inputs G]     (square inputs, 896 or 1792; a resumed net's own count)
#          [--label-net NET] (step 1 searches with NET instead of the hand-crafted
#                            evaluation: later rounds learn from the net's own search)
#          [--lr X] [--epochs N] (step 3's starting rate and epochs; default 3e-4 and 10,
#                            lower for a fine-tune of a net trained on more games)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
dir=$root/build-net positions=3000000 seed=20261214 threads=$(nproc) resume= walks=2 inputs=896 more=() labels=(-use_hce) lr=3e-4 epochs=10
while (($#)); do
  case $1 in
    --dir) dir=$2; shift 2 ;;
    --positions) positions=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --threads) threads=$2; shift 2 ;;
    --resume) resume=$(realpath "$2"); shift 2 ;;
    --data) more+=(-data "$(realpath "$2")"); shift 2 ;;
    --walks) walks=$2; shift 2 ;;
    --inputs) inputs=$2; shift 2 ;;
    --label-net) labels=(-net "$(realpath "$2")"); shift 2 ;;
    --lr) lr=$2; shift 2 ;;
    --epochs) epochs=$2; shift 2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done
tool=$root/build/vesk-train
[ -x "$tool" ] || { echo "build vesk-train first (see train/README.md)" >&2; exit 1; }
mkdir -p "$dir" && cd "$dir"

# 1. Data.
"$tool" datagen -out games.bin -soft_nodes 5000 -seed "$seed" -threads "$threads" "${labels[@]}" -positions "$positions"

# 2. The copy of the hand-crafted evaluation.
start=$resume
if [ -z "$start" ]; then
  start=$dir/mimic.bin
  [ -e mimic.done ] || { "$tool" train -data games.bin -out mimic.bin -inputs "$inputs" -hidden1 256 -hidden2 32 -threads "$threads" \
    -hce_labels -walks 4 -keep_all -lambda 0 -loss ce -batch 16384 -lr 0.001 -lr_end 2e-5 -epochs 12 && touch mimic.done; }
fi

# 3. Search scores and results.
[ -e net.done ] || { "$tool" train -data games.bin "${more[@]}" -out net.bin -resume "$start" -inputs "$inputs" -hidden1 256 -hidden2 32 \
  -threads "$threads" -lambda 0.15 -loss ce -batch 4096 -lr "$lr" -lr_end 1e-5 -epochs "$epochs" -keep_best -walks "$walks" && touch net.done; }
echo "network: $dir/net.bin"
