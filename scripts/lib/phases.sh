# Phase timing for the test scripts: `phase NAME` starts a phase (ending the one before), and
# `phase_report` prints every phase with its seconds, the one still running included, so a failed
# run shows where it stopped and what each step cost. Sourced, never run.
phase_lines=()
phase_name=
phase_start=0

phase() {
  phase_end
  phase_name=$1
  phase_start=$SECONDS
  echo "== $phase_name" >&2
}

phase_end() {
  if [[ -n $phase_name ]]; then
    phase_lines+=("$(printf '%-34s %6d s' "$phase_name" $((SECONDS - phase_start)))")
    phase_name=
  fi
}

phase_report() {
  phase_end
  [[ ${#phase_lines[@]} -gt 0 ]] || return 0
  echo "Phase times ($(nproc) cores):"
  printf '  %s\n' "${phase_lines[@]}"
  printf '  %-34s %6d s\n' "total" "$SECONDS"
}
