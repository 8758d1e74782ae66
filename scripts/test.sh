#!/usr/bin/env bash
# Builds and runs every check, installing what they need on Debian.
#   scripts/test.sh           every step
#   scripts/test.sh --quick   every step but the other platforms and releases
#   scripts/test.sh --list [--quick]   the steps it would run, one a line,
#                             with what each checks
#   scripts/test.sh [--quick] --only STEP...   just those steps, in order
# The steps are the table `steps` below, one row each, in the order they run.
# Each step prints one line when it passes, saying in numbers what it checked;
# a step that fails, checks nothing or outlasts its time limit shows its whole
# output and stops the run. The logs stay in build/test-logs.
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib/common.sh
source scripts/lib/common.sh
# shellcheck source=scripts/lib/platforms.sh
source scripts/lib/platforms.sh
# shellcheck source=scripts/lib/contain.sh
source scripts/lib/contain.sh
contain_run "$quorvel_root/scripts/test.sh" "$@"
strict_script test
private_home
# jq reads the platforms' table, before the steps are known.
command -v jq >/dev/null || scripts/install-deps.sh tools
usage="usage: $0 [--quick] [--list] [--only STEP...]"
quick=false
list=false
only=()
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick=true ;;
    --list) list=true ;;
    --only)
      [ $# -gt 1 ] || { echo "$usage" >&2; exit 2; }
      while [ $# -gt 1 ] && [[ $2 != --* ]]; do only+=("$2"); shift; done
      ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
  shift
done
jobs=$(nproc 2>/dev/null || echo 2)
logs=build/test-logs
mkdir -p "$logs"
passed=0 skipped=0
# skipped_count: ", N skipped" after the count, when a step was not run here.
skipped_count() { [ "$skipped" -eq 0 ] || echo ", $skipped skipped"; }

# How long one step may take before it is called stuck and ended: ten times
# the longest step of a cold run on 2 cores. A liveness bound, not a measure.
step_limit_s=1800

# step NAME COMMAND...: runs the command with its output in a log. It runs in
# the background so that set -e holds inside it (bash ignores -e in a function
# called on the left of || or &&), in a process group of its own, which is
# ended when the step outlasts its limit. Its summary is the last line of the
# log that starts with "=> ", and must begin with a count above zero: a step
# that checked nothing has failed. A step that finds it cannot run on this
# machine ends through not_run (checks/lib/base.sh), with status 77 and a
# summary that says why.
step() {
  local name=$1 log="$logs/$1.log" start=$SECONDS status=0 summary pid shown why
  shift
  current_step=$name step_start=$SECONDS
  background "$@" >"$log" 2>&1 </dev/null
  pid=$!
  progress "$name" "$log" "$pid" &
  shown=$!
  await_exit "$pid" "$step_limit_s" || status=$?
  wait "$shown" || true
  why="exit status $status"
  [ "$status" -ne 124 ] || why="timed out after its limit of $step_limit_s s"
  summary=$(sed -n 's/^=> //p' "$log" | tail -n 1)
  if [ "$status" -eq 77 ] && [ -n "$summary" ]; then
    skipped=$((skipped + 1))
    printf 'skip   %-14s %4d s  NOT RUN: %s\n' "$name" $((SECONDS - start)) "$summary"
    return 0
  fi
  if [ "$status" -eq 0 ] && ! [[ $summary =~ ^[1-9][0-9]*\  ]]; then
    echo "=> no count of what was checked: '$summary'" >>"$log"
    status=1 why="exit status 0, but no count"
  fi
  if [ "$status" -ne 0 ]; then
    cat "$log"
    printf 'FAILED %-14s after %3d s (%s; log: %s)\n' "$name" $((SECONDS - start)) "$why" "$log"
    printf '%d passed, 1 failed%s\n' "$passed" "$(skipped_count)"
    exit 1
  fi
  passed=$((passed + 1))
  printf 'ok     %-14s %4d s  %s\n' "$name" $((SECONDS - start)) "$summary"
}

# An interrupted run says where it was; the EXIT trap then ends the step,
# and the end of the run's namespace everything it started.
current_step=
interrupted() {
  trap - ERR
  if [ -n "$current_step" ]; then
    printf 'INTERRUPTED by SIG%s in step %s after %d s (log: %s); %d passed before it\n' "$1" \
      "$current_step" $((SECONDS - step_start)) "$logs/$current_step.log" "$passed"
  else
    printf 'INTERRUPTED by SIG%s before the first step\n' "$1"
  fi
  exit $((128 + $(kill -l "$1")))
}
# The first process of its namespace takes only the signals it has a
# handler for, HUP (a closed terminal, a sudo that is gone) among them.
trap 'interrupted INT' INT
trap 'interrupted TERM' TERM
trap 'interrupted HUP' HUP

# progress NAME LOG PID: while the step runs, each stage it finishes (the
# "STAGE: N s" lines of the scripts' lap timer) shows on the terminal, so
# that a long step is seen to move.
progress() {
  tail -n +1 -s 0.5 --pid="$3" -f "$2" 2>/dev/null |
    sed -un "s/^\([^ =][^:]*: [0-9][0-9]* s\)$/  ..   $1: \1/p" || true
}

# The other architectures' sysroots and the other releases' systems come
# from Debian's mirrors, so the network, not the processor, bounds them: they
# are fetched in the background while the native steps run. Their steps wait
# for them, and one that failed here is made again there, where its failure
# is reported.
prefetch() {
  local arch release
  for arch in "${sysroot_steps[@]}"; do
    cache_made "$arch" >"$logs/sysroot-$arch.log" 2>&1 </dev/null &
  done
  if [ "$(id -u)" -eq 0 ]; then
    for release in "${releases[@]}"; do
      scripts/caches/debian-chroot.sh "$release" "$(debian_systems)/debian-$release" \
        >"$logs/chroot-$release.log" 2>&1 </dev/null &
    done
  fi
  wait
}

install_deps() {
  if [ "$quick" = true ]; then scripts/install-deps.sh test; else scripts/install-deps.sh test platforms; fi
}

# Every shell script of the repository: the tracked files ending in .sh, and
# those whose first line names bash or sh.
shell_scripts() {
  git ls-files --cached --others --exclude-standard | while read -r file; do
    case "$file" in
      *.sh) echo "$file" ;;
      *) if [ -f "$file" ] && head -n 1 "$file" | grep -qE '^#!.*\b(ba)?sh\b'; then echo "$file"; fi ;;
    esac
  done
}

shell_check() {
  local scripts
  mapfile -t scripts < <(shell_scripts)
  shellcheck --external-sources --source-path=SCRIPTDIR "${scripts[@]}"
  echo "=> ${#scripts[@]} shell scripts checked by shellcheck, no findings"
}

# The sources as clang-format has them, and no build artifact tracked: a
# tracked file that .gitignore ignores is one.
formatting() {
  local sources artifacts tracked
  mapfile -t sources < <(git ls-files --cached --others --exclude-standard '*.c' '*.cpp' '*.h')
  clang-format --dry-run --Werror "${sources[@]}"
  artifacts=$(git ls-files --cached --ignored --exclude-standard)
  [ -z "$artifacts" ] || fail "tracked, though .gitignore says they are built: ${artifacts//$'\n'/ }"
  tracked=$(git ls-files | wc -l)
  echo "=> ${#sources[@]} files checked against .clang-format; none of the $tracked tracked" \
    "files is a build artifact"
}

# built DIR: how many of the project's programs DIR holds.
built() {
  find "$1" -path '*/CMakeFiles' -prune -o -type f -perm -u+x -name 'quorvel*' -print | wc -l
}

dev_build() {
  cmake --preset dev
  cmake --build --preset dev --parallel "$jobs"
  echo "=> $(built build/dev) programs built, debug, warnings as errors"
}

# A test that cannot run on this machine is named in the count, not hidden;
# so is leak detection, for the sanitizers' preset, where it cannot run.
tests_of() {
  local preset=$1 out status=0 skipped note=
  [ "$preset" != sanitize ] || leaks_off
  out=$(ctest --preset "$preset" --parallel "$jobs" 2>&1) || status=$?
  echo "$out"
  [ "$status" -eq 0 ] || return "$status"
  skipped=$(sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p' <<<"$out" | tr '\n' ' ')
  echo "=> $(sed -n 's/^100% tests passed, 0 tests failed out of \([0-9]*\)$/\1/p' <<<"$out") tests" \
    "passed${skipped:+; not run on this machine: $skipped}$note"
}

# Every source file of the compile database that is the project's own, each
# read by clang-tidy; the database must hold every tracked source.
static_analysis() {
  local database=build/dev/compile_commands.json files tracked missing=()
  mapfile -t files < <(jq -r '.[].file' "$database" | grep -F "$PWD/" | sort -u)
  mapfile -t tracked < <(git ls-files --cached --others --exclude-standard 'src/*.cpp' 'tests/*.cpp' 'bench/*.cpp')
  for file in "${tracked[@]}"; do
    printf '%s\n' "${files[@]}" | grep -qxF "$PWD/$file" || missing+=("$file")
  done
  [ ${#missing[@]} -eq 0 ] || fail "not in the compile database, so not analysed: ${missing[*]}"
  # The database is GCC's: a flag that clang has no use for on this processor
  # (-fstack-clash-protection on 64-bit ARM) is no finding of the sources'.
  printf '%s\0' "${files[@]}" | xargs -0 -n 1 -P "$jobs" clang-tidy -p build/dev --quiet \
    --extra-arg=-Wno-unused-command-line-argument
  echo "=> ${#files[@]} files read by clang-tidy, no warnings"
}

# LeakSanitizer stops the process's threads through ptrace, which qemu-user
# (a foreign Debian system run on another processor) does not give: there
# the sanitizers run without it, and the steps say so.
# leaks_off: where ptrace is not there, turns leak detection off for the rest
# of the step and puts what its count adds in the variable `note`.
leaks_off() {
  note=
  strace -o /dev/null true >/dev/null 2>&1 && return 0
  export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
  note="; leak detection not run on this machine, which gives no ptrace"
}

sanitize_build() {
  local note
  leaks_off
  cmake --preset sanitize
  cmake --build --preset sanitize --parallel "$jobs"
  echo "=> $(built build/sanitize) programs built with AddressSanitizer and UndefinedBehaviorSanitizer$note"
}

# This machine's own row, named after its architecture, in a build
# directory of its own, so that the user's build/release keeps the
# configuration the user gave it.
packages() {
  local packed=()
  pack_row "$native_row" build/test-release packed "$quorvel_root" - -DQUORVEL_WARNINGS_AS_ERRORS=ON
  check_artifacts "${packed[@]}"
  tests/release/release-facts.sh build/test-release
}

# The steps, in the order they run: the name; `quick` for a step of every
# run, `full` for one that --quick leaves out; the command, a function above
# or a script with its arguments; and what it checks. Two rows stand for
# several steps: `platforms`, each row of the platforms' table
# (scripts/lib/platforms.sh) that has a test, in the table's order, run by
# its test; and `releases`, each Debian release that is not this host's own
# (a testing host proves all three), in a system of its own, the last one's
# release made twice as root alone where the others' take another user too.
steps='
dependencies   | quick | install_deps                 | the Debian packages of scripts/install-deps.sh
shellcheck     | quick | shell_check                  | every shell script of the repository
formatting     | quick | formatting                   | clang-format, and no build artifact tracked
dev-build      | quick | dev_build                    | the development build, warnings as errors
dev-tests      | quick | tests_of dev                 | its CTest tests: unit, end to end under a private X server, memcheck, install, benchmark smoke runs and the harness
clang-tidy     | quick | static_analysis              | every source file of the compile database
sanitize-build | quick | sanitize_build               | the build with AddressSanitizer and UndefinedBehaviorSanitizer
sanitize-tests | quick | tests_of sanitize            | its CTest tests
packages       | quick | packages                     | the release build of this machine: its .deb and tarball, packed and checked
platforms      | full  | -                            | Windows under Wine, the page in Chromium, Firefox and WebKitGTK, each other architecture under qemu
wayland        | full  | tests/platforms/wayland.sh   | a native Wayland session
reproducible   | quick | reproducible                 | the release made twice by reprotest and verified, and a copy of it with artifacts damaged refused by --verify (the native row alone with --quick)
piuparts       | full  | tests/release/piuparts.sh    | the package installed, purged, and upgraded with the system to the next Debian release, by piuparts
releases       | full  | -                            | the other Debian releases, each in a system of its own
'

# The release's reproducibility: every platform, or with --quick this
# machine's own.
reproducible() {
  if [ "$quick" = true ]; then
    tests/release/reproducible.sh --platforms "$native_row"
  else
    tests/release/reproducible.sh
  fi
}

# The rows with a test of their own; those whose sysroot is fetched ahead of
# them; the other releases.
native_row=$(dpkg --print-architecture)
[ "$(platform_field "$native_row" native 2>/dev/null)" = true ] ||
  fail "this machine's architecture, $native_row, is no row of the platforms' table" \
    "(CMakePresets.json): the test command builds and checks this machine's own row natively"
mapfile -t platform_steps < <(platform_names_tested)
mapfile -t sysroot_steps < <(platform_names cache=sysroot)
releases=()
this_release=$(host_release)
for release in $(debian_releases); do
  [ "$release" = "$this_release" ] || releases+=("$release")
done

# The run's plan: each step's name, command and what it checks, from the
# table, in `plan`, `command_of` and `what_of`.
plan=()
declare -A command_of=() what_of=()
while IFS='|' read -r name kind command what; do
  read -r name <<<"$name"
  [ -n "$name" ] || continue
  read -r kind <<<"$kind"
  read -r command <<<"$command"
  what=${what# }
  [ "$kind" = quick ] || [ "$quick" = false ] || continue
  case "$name" in
    platforms)
      for platform in "${platform_steps[@]}"; do
        platform_test=$(platform_field "$platform" test)
        plan+=("$platform")
        if [ "$(platform_field "$platform" runs_here)" = true ]; then
          command_of[$platform]="tests/platforms/$platform_test $platform"
          what_of[$platform]="its row of the platforms' table built, packed and checked"
          what_of[$platform]+=" (tests/platforms/$platform_test)"
        else
          # Named, not passed over: a row whose test this machine cannot run.
          command_of[$platform]=skip
          what_of[$platform]="NOT RUN on $native_row: $(platform_field "$platform" hosts_why)"
        fi
      done
      ;;
    releases)
      for release in "${releases[@]}"; do
        plan+=("$release")
        command_of[$release]="tests/platforms/debian-release.sh $release"
        [ "$release" != "${releases[-1]}" ] || command_of[$release]+=" --without-user-group"
        what_of[$release]="Debian $release, in a system of its own"
      done
      ;;
    *)
      # A row whose command is neither a function nor a script here is a
      # broken table, refused before anything runs.
      declare -F "${command%% *}" >/dev/null || [ -x "${command%% *}" ] ||
        fail "the step $name runs '${command%% *}', which is no function of this script and no script"
      [ -n "$what" ] || fail "the step $name does not say what it checks"
      plan+=("$name")
      command_of[$name]=$command
      what_of[$name]=$what
      ;;
  esac
done <<<"$steps"
if [ ${#only[@]} -gt 0 ]; then
  for name in "${only[@]}"; do
    [ -n "${command_of[$name]:-}" ] ||
      fail "'$name' is not a step of this run; its steps: ${plan[*]}"
  done
  chosen=()
  for name in "${plan[@]}"; do
    [[ " ${only[*]} " != *" $name "* ]] || chosen+=("$name")
  done
  plan=("${chosen[@]}")
fi

if [ "$list" = true ]; then
  for name in "${plan[@]}"; do printf '%-15s %s\n' "$name" "${what_of[$name]}"; done
  exit 0
fi
# The other releases' systems are made and entered as root: a run that
# cannot become root says so before it begins, not at those steps.
wanted_releases=()
for release in "${releases[@]}" piuparts; do
  [[ " ${plan[*]} " != *" $release "* ]] || wanted_releases+=("$release")
done
if [ "$(id -u)" -ne 0 ] && [ ${#wanted_releases[@]} -gt 0 ] && ! sudo -n true 2>/dev/null; then
  echo "$0: the steps ${wanted_releases[*]} need root, as root or through sudo without a password" \
    "prompt, which $(id -un) does not have here (sudo -v asks for the password ahead of a run);" \
    "scripts/test.sh --quick needs no root" >&2
  exit 1
fi

# How long the sysroots and systems fetched in the background may take
# before their steps go on without them (and make, or fail to make, them).
prefetch_limit_s=1800
prefetch=
for name in "${plan[@]}"; do
  # The sysroots and systems are first needed by the first architecture's
  # step, after every native step has run beside their fetching.
  if [ -n "$prefetch" ] && [[ " ${sysroot_steps[*]} ${releases[*]} " == *" $name "* ]]; then
    # Past the limit, await_exit ends them.
    await_exit "$prefetch" "$prefetch_limit_s" || true
    prefetch=
  fi
  read -r -a command <<<"${command_of[$name]}"
  if [ "${command[0]}" = skip ]; then
    printf 'skip   %-14s        %s\n' "$name" "${what_of[$name]}"
    skipped=$((skipped + 1))
    continue
  fi
  step "$name" "${command[@]}"
  if [ "$name" = dependencies ] && [ "$quick" = false ]; then
    background prefetch
    prefetch=$!
  fi
done
printf '%d passed, 0 failed%s\n' "$passed" "$(skipped_count)"
