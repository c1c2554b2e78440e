# The build's progress for scripts that build: `show_build_progress` reads ninja's output on its
# standard input and shows its counter ("[120/1234] Building ..."), rewritten in place on one line
# on a terminal, otherwise a line at each tenth of the way of each stage. Other lines are left to
# the build's log. Sourced, never run.
show_build_progress() {
  local line done_steps total tenth shown=-1 counted=0 width
  width=$(( ${COLUMNS:-$(tput cols 2>/dev/null || echo 80)} - 1 ))
  while IFS= read -r line; do
    [[ $line =~ ^\[([0-9]+)/([0-9]+)\]\ (.*)$ ]] || continue
    done_steps=${BASH_REMATCH[1]} total=${BASH_REMATCH[2]}
    # A step not yet done says nothing; another total is another stage (cmake re-checking its
    # globs before the build), counted afresh.
    (( done_steps > 0 )) || continue
    if (( total != counted )); then shown=-1 counted=$total; fi
    if [[ -t 1 ]]; then
      line="  [$done_steps/$total] ${BASH_REMATCH[3]}"
      printf '\r\033[K%s' "${line:0:$width}"
    else
      tenth=$(( done_steps * 10 / total ))
      if (( tenth > shown )); then
        echo "  built $done_steps of $total steps"
        shown=$tenth
      fi
    fi
  done
  if [[ -t 1 ]]; then printf '\r\033[K'; fi
}
