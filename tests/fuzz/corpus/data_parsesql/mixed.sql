UPDATE t SET a = 'it'':s' /* :c */ WHERE x = 12:30:00 AND y = :Änderung // :z
 AND w::v = :w-1|:q