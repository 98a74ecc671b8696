#!/usr/bin/env bash
# Makes the pet's own sounds in resources/audios/ from short Chinese lines:
# espeak-ng speaks each in a light voice, sox trims, brightens, evens out and
# fades it and brings it to one loudness, lame writes the MP3. Every file is
# checked afterwards: 0.5 to 2.5 s long, the same loudness, peaks low enough
# that the default volume (gain 2) cannot clip.
# usage: bash tools/make_sounds.sh   (from the repository root)
# needs: espeak-ng sox lame (scripts/install-deps)
set -euo pipefail

out=resources/audios
[ -d resources ] || { echo "run from the repository root" >&2; exit 2; }
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Loudness every file is brought to (RMS, dBFS) and the highest peak allowed
# (dBFS): at the default gain of 2 (+6 dB) the peak stays below full scale.
target_rms=-22
peak_ceiling=-7.5

# name|text. First letter: s start, i idle, r reaction; t_* touch sounds.
lines=(
  "s_hello|你好呀！"
  "s_here|我来陪你啦！"
  "i_bored|好无聊呀"
  "i_play|陪我玩嘛"
  "i_what|你在干嘛呢？"
  "r_hehe|嘿嘿"
  "r_what|干嘛呀"
  "r_itchy|好痒呀"
  "r_aiya|哎呀！"
  "r_hi|嗨！"
  "t_head|摸摸头"
  "t_ears|别捏耳朵"
  "t_arms|拉拉手"
  "t_legs|不要碰腿啦"
  "t_tail|尾巴不给摸"
)

stat() {  # file, field of `sox stats` -> value
  sox "$1" -n stats 2>&1 | awk -v f="$2" 'index($0, f) == 1 { print $NF }'
}

for entry in "${lines[@]}"; do
  name=${entry%%|*}
  text=${entry#*|}
  espeak-ng -v cmn+f4 -p 80 -s 170 -w "$work/raw.wav" "$text"
  # Trim the silence at both ends, lift the voice a little, narrow the
  # dynamics so that one loudness suits every line, fade the edges.
  sox -R "$work/raw.wav" -r 44100 -c 1 -e floating-point -b 32 "$work/trimmed.wav" \
    gain -6 silence 1 0.01 1% reverse silence 1 0.01 1% reverse
  sox -R "$work/trimmed.wav" "$work/shaped.wav" \
    pitch 250 highpass 120 \
    compand 0.01,0.20 6:-70,-60,-20 -5 -90 0.05 \
    fade q 0.02 -0 0.12 pad 0.04 0.12
  # Bring the line to the loudness, with a fast limiter (a little look-ahead)
  # that holds the few peaks which would stand out; the limiter works before
  # the gain, so its threshold is the ceiling less that gain. A second, small
  # correction makes up for what the limiter took.
  rms=$(stat "$work/shaped.wav" "RMS lev dB")
  gain=$(awk -v t="$target_rms" -v r="$rms" 'BEGIN { printf "%.2f", t - r }')
  knee=$(awk -v c="$peak_ceiling" -v g="$gain" 'BEGIN { printf "%.2f", c - 1.5 - g }')
  top=$(awk -v k="$knee" 'BEGIN { printf "%.2f", k + 0.5 }')
  sox -R "$work/shaped.wav" "$work/limited.wav" compand 0,0.05 "$knee,$knee,0,$top" 0 -90 0.01 gain "$gain"
  rms=$(stat "$work/limited.wav" "RMS lev dB")
  gain=$(awk -v t="$target_rms" -v r="$rms" 'BEGIN { printf "%.2f", t - r }')
  sox -R "$work/limited.wav" -b 16 "$work/level.wav" gain "$gain"
  lame --quiet -m m -q 2 -b 96 "$work/level.wav" "$out/$name.mp3"
done

# Checks on what a player decodes from the MP3s.
status=0
for f in "$out"/*.mp3; do
  lame --quiet --decode "$f" "$work/check.wav"
  len=$(soxi -D "$work/check.wav")
  rms=$(stat "$work/check.wav" "RMS lev dB")
  peak=$(stat "$work/check.wav" "Pk lev dB")
  ok=$(awk -v l="$len" -v r="$rms" -v p="$peak" -v t="$target_rms" -v c="$peak_ceiling" \
    'BEGIN { d = r - t; if (d < 0) d = -d; print (l >= 0.5 && l <= 2.5 && d <= 1.0 && p <= c) ? "ok" : "BAD" }')
  printf '%-16s %5.2f s  rms %6s dB  peak %6s dB  %s\n' "$(basename "$f")" "$len" "$rms" "$peak" "$ok"
  [ "$ok" = ok ] || status=1
done
exit $status
