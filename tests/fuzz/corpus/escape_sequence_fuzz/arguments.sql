{fn LEFT(s -- , x
, 3)} {fn f(a, (b, c)) y}