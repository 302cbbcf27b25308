#!/usr/bin/env bash
# The player against fluidsynth (same sound font, same 1024-frame period), in one run, by hand:
#   - start to first sound at a private PulseAudio null sink's monitor;
#   - CPU per song second while playing, and wall time against the song's length;
#   - --render against fluidsynth -F;
#   - peak memory with TimGM6mb, and with FluidR3 with dynamic sample loading;
#   - reading the 16 MB fixture.
# It installs pulseaudio (for the private null sink) and fluid-soundfont-gm (FluidR3) if missing.
# Usage: bench/player/run.sh [BUILD]   (default build/; the player and player_read_bench built)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-"$root/build"}
bin="$build/bin"
tim=/usr/share/sounds/sf2/TimGM6mb.sf2
r3=/usr/share/sounds/sf2/FluidR3_GM.sf2
need=()
command -v pulseaudio >/dev/null || need+=(pulseaudio pulseaudio-utils)
[ -f "$r3" ] || need+=(fluid-soundfont-gm)
if ((${#need[@]})); then
  sudo=""; [ "$(id -u)" = 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${need[@]}"
fi
work=$(mktemp -d)
pulse_pid=""
cleanup() {
  [ -n "$pulse_pid" ] && kill "$pulse_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A private installation of the player, its sound font pinned.
mkdir -p "$work/inst/Player"
cp "$bin/Player/Playdeck" "$work/inst/Player/"
printf '[Player]\r\nSoundFont=%s\r\n' "$tim" > "$work/inst/Singara.ini"
player="$work/inst/Player/Playdeck"
"$bin/player_fuzz_seeds" "$work" >/dev/null
song="$work/demo1.kar"
python3 "$root/bench/player/make_fixture.py" "$work/big.mid" >/dev/null
length=$("$player" "$song" --render "$work/len.wav" >/dev/null 2>&1; python3 -c "import os;print((os.path.getsize('$work/len.wav')-44)/4/44100)")
echo "song: demo1.kar, $length s rendered"

echo "== --render against fluidsynth -F (TimGM6mb, peak memory too) =="
farm-bench -n 7 -- "$player" "$song" --render "$work/a.wav" \
  --vs "fluidsynth -n -i -q -z 1024 -r 44100 -F $work/b.wav $tim $song"

echo "== peak memory with FluidR3, dynamic sample loading =="
printf '[Player]\r\nSoundFont=%s\r\n' "$r3" > "$work/inst/Singara.ini"
farm-bench -n 3 --timeout 300 -- "$player" "$song" --render "$work/a.wav" \
  --vs "fluidsynth -n -i -q -z 1024 -r 44100 -o synth.dynamic-sample-loading=1 -F $work/b.wav $r3 $song"
printf '[Player]\r\nSoundFont=%s\r\n' "$tim" > "$work/inst/Singara.ini"

echo "== reading the 16 MB fixture =="
"$bin/player_read_bench" "$work/big.mid" 5

# A private PulseAudio with a null sink; the programs reach it through PULSE_SERVER.
export PULSE_RUNTIME_PATH="$work/pulse" HOME="$work"
mkdir -p "$PULSE_RUNTIME_PATH"
pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --log-target=file:"$work/pulse.log" \
  -L "module-native-protocol-unix socket=$work/pulse.sock auth-anonymous=1" \
  -L "module-null-sink sink_name=bench rate=44100" -L "module-always-sink" >/dev/null 2>&1 &
pulse_pid=$!
export PULSE_SERVER="unix:$work/pulse.sock"
for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
pactl set-default-sink bench

echo "== start to first sound at the null sink's monitor (median of 5) =="
python3 - "$player" "$song" "$tim" <<'PY'
import os, subprocess, sys, time, statistics
player, song, font = sys.argv[1:4]
def first_sound(cmd, env):
    rec = subprocess.Popen(["parec", "-d", "bench.monitor", "--raw", "--format=s16le", "--rate=44100",
                            "--channels=2", "--latency-msec=5"], stdout=subprocess.PIPE)
    rec.stdout.read(4096)  # the monitor is flowing
    start = time.monotonic()
    p = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    took = None
    while took is None and time.monotonic() - start < 30:
        data = rec.stdout.read(256)
        if any(data):
            took = time.monotonic() - start
    p.kill(); p.wait(); rec.kill(); rec.wait()
    return took
env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
ours = [first_sound([player, song], env) for _ in range(5)]
theirs = [first_sound(["fluidsynth", "-a", "pulseaudio", "-i", "-q", "-z", "1024", font, song], env) for _ in range(5)]
o, t = statistics.median(ours), statistics.median(theirs)
print(f"ours {o*1000:.0f} ms, fluidsynth {t*1000:.0f} ms, ratio ours/fluidsynth {o/t:.2f}")
PY

echo "== playing the whole song to the null sink: CPU per song second, wall against length =="
farm-bench -n 2 --warmup 0 --timeout 600 -- env QT_QPA_PLATFORM=offscreen "$player" "$song" \
  --vs "fluidsynth -a pulseaudio -i -q -z 1024 $tim $song"
echo "(cpu ÷ $length s of song gives the CPU per song second; wall ÷ $length s the wall against length)"
