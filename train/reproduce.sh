#!/usr/bin/env bash
# Remakes the candidate network from nothing along the chain of rounds that
# made it (train/NETS.md): every game set with the seed and game count it had,
# every training with its flags. Each step is skipped once it has finished,
# so a killed run goes on where it was (the data generation resumes inside a
# file). The games depend on the engine's search as well as the seed, so a
# later engine plays other games and the result is a net of the same recipe,
# not the same bytes.
# Usage: train/reproduce.sh [--dir DIR] [--threads N]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
dir=$root/build-net/reproduce threads=$(nproc)
while (($#)); do
  case $1 in
    --dir) dir=$2; shift 2 ;;
    --threads) threads=$2; shift 2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done
tool=$root/build/vesk-train
[ -x "$tool" ] || { echo "build vesk-train first (see train/README.md)" >&2; exit 1; }
mkdir -p "$dir" && cd "$dir"

# games FILE SEED COUNT LABELS...: a game set, 5,000 soft nodes a move
# (soft_nodes=N before the call for another count). The
# generator goes on from what the file holds and returns at once when it is
# complete, so it needs no mark of its own.
games() {
  local file=$1 seed=$2 count=$3
  shift 3
  "$tool" datagen -out "$file" -soft_nodes "${soft_nodes:-5000}" -seed "$seed" -games "$count" -threads "$threads" "$@"
}

# step OUT ARGS...: one training run, kept once it has finished.
step() {
  local out=$1
  shift
  [ -e "$out.done" ] && return
  "$tool" train -out "$out" -threads "$threads" "$@"
  touch "$out.done"
}

# The fine-tune flags every round after the copy shares.
tune=(-hidden1 256 -hidden2 32 -lambda 0.15 -loss ce -batch 4096 -lr_end 1e-5 -keep_best)

# Round 6: games of the hand-crafted evaluation, a copy of its static score,
# then the copy fine-tuned on search scores and results.
games d5k.bin 20261214 26954 -use_hce
step m3.bin -data d5k.bin -inputs 896 -hidden1 256 -hidden2 32 -hce_labels -walks 4 -keep_all -lambda 0 -loss ce \
  -batch 16384 -lr 0.001 -lr_end 2e-5 -epochs 12
step f2.bin -data d5k.bin -resume m3.bin -inputs 896 "${tune[@]}" -lr 3e-4 -epochs 10 -walks 2

# Round 7: more games, one walk a position.
games g2.bin 20261215 11704 -use_hce
step cW1.bin -data d5k.bin -data g2.bin -resume f2.bin -inputs 896 "${tune[@]}" -lr 3e-4 -epochs 10 -walks 1

# Rounds 8 and 9: inputs of their own for kings on opposite wings, three more sets.
[ -e wide0.bin.done ] || { "$tool" widen -net cW1.bin -out wide0.bin && touch wide0.bin.done; }
games g3.bin 20261216 3706 -use_hce
games g4.bin 20261217 12557 -use_hce
games g5.bin 20261218 8673 -use_hce
step rB.bin -data d5k.bin -data g2.bin -data g3.bin -data g4.bin -data g5.bin -resume wide0.bin -inputs 1792 \
  "${tune[@]}" -lr 3e-4 -epochs 10 -walks 1

# Rounds 11 and 12: games of the net's own search, each round fine-tuning the last net.
games n0.bin 20261222 9415 -net rB.bin
games n1.bin 20261223 9483 -net rB.bin
step nA.bin -data n0.bin -data n1.bin -resume rB.bin -inputs 1792 "${tune[@]}" -lr 1.5e-4 -epochs 6 -walks 1
games n2.bin 20261224 4975 -net nA.bin
games n3.bin 20261225 4923 -net nA.bin
step nH.bin -data n2.bin -data n3.bin -resume nA.bin -inputs 1792 "${tune[@]}" -lr 1e-4 -epochs 6 -walks 1

# Round 14: games of nH's search at half the effort, twice as many.
soft_nodes=2500 games n4.bin 20261228 7131 -net nH.bin
soft_nodes=2500 games n5.bin 20261229 7123 -net nH.bin
step nK.bin -data n4.bin -data n5.bin -resume nH.bin -inputs 1792 "${tune[@]}" -lr 1e-4 -epochs 6 -walks 1
echo "network: $dir/nK.bin"
