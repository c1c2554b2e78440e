SELECT 1-{oj-?}, ?, {oj 4/}*2, {fn ABS(1-{oj-?})}-1
