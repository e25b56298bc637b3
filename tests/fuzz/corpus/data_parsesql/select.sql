SELECT * FROM "t:x" WHERE Id = :Id AND Name = :Name -- :no
