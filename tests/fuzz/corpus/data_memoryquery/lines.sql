select *
 from	orders ;